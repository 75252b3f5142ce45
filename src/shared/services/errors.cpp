/*
 * Turns exceptions into log text. Each logFailure overload reduces its error to a QString and ends
 * in the category form, which logs sentence plus error at debug level; the overloads without a
 * category use lcGeneral.
 */
#include "shared/services/errors.h"

#include <QDebug>

namespace orvanta {

QString errorText(const std::exception_ptr &error)
{
    if (!error)
        return QString();
    try {
        // Rethrowing is the only way to reach the stored exception; anything not derived from
        // std::exception becomes "unknown error".
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

void logFailure(const QLoggingCategory &category, const char *sentence, const QString &error)
{
    qCDebug(category).noquote() << QString::fromUtf8(sentence) + error;
}

void logFailure(const QLoggingCategory &category, const char *sentence, const std::exception_ptr &error)
{
    logFailure(category, sentence, errorText(error));
}

void logFailure(const QLoggingCategory &category, const char *sentence, const std::exception &error)
{
    logFailure(category, sentence, QString::fromUtf8(error.what()));
}

void logFailure(const char *sentence, const QString &error)
{
    logFailure(lcGeneral(), sentence, error);
}

void logFailure(const char *sentence, const std::exception_ptr &error)
{
    logFailure(lcGeneral(), sentence, error);
}

void logFailure(const char *sentence, const std::exception &error)
{
    logFailure(lcGeneral(), sentence, error);
}

} // namespace orvanta
