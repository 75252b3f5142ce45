#include "shared/services/errors.h"

#include <QDebug>

namespace orvanta {

QString errorText(const std::exception_ptr &error)
{
    if (!error)
        return QString();
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

void logFailure(const char *sentence, const QString &error)
{
    qDebug().noquote() << QString::fromUtf8(sentence) + error;
}

void logFailure(const char *sentence, const std::exception_ptr &error)
{
    logFailure(sentence, errorText(error));
}

void logFailure(const char *sentence, const std::exception &error)
{
    logFailure(sentence, QString::fromUtf8(error.what()));
}

} // namespace orvanta
