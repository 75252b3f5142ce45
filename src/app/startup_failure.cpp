/*
 * Turns a start-up failure into a sentence for the user by rethrowing the stored exception and
 * matching its type; the two already-running texts are fixed strings, one for the window and one
 * for standard error.
 */
#include "app/startup_failure.h"

#include "shared/services/box_lock.h"
#include "shared/services/errors.h"

namespace orvanta {

QString describeStartupFailure(const std::exception_ptr &error)
{
    // Rethrowing is how an exception_ptr's type gets tested. Catch clauses are tried in order, so
    // the store and port cases must stay above the std::exception one.
    try {
        std::rethrow_exception(error);
    } catch (const StoreInUseError &e) {
        return QStringLiteral("ローカルストアを開けませんでした: ") + e.message();
    } catch (const PortInUseError &e) {
        // The port fills %1 before the error's own message is appended, so a % in that message is
        // never read as a placeholder.
        return QStringLiteral("ポート %1 を開けませんでした。別の Orvanta が起動中かもしれません: ")
                   .arg(e.port())
            + e.message();
    } catch (const std::exception &e) {
        return QStringLiteral("起動に失敗しました: ") + QString::fromUtf8(e.what());
    } catch (...) {
        // Not one of ours and without a message: the sentence alone.
        return QStringLiteral("起動に失敗しました");
    }
}

QString alreadyRunningMessage()
{
    return QStringLiteral("Orvanta は既に起動しています。\n"
                          "同じデータフォルダを使う Orvanta が動いていますが、そのウィンドウを前面に出せませんでした。");
}

QString alreadyRunningMessageEnglish()
{
    return QStringLiteral("Orvanta is already running with this data folder, and its window could not be brought "
                          "forward.");
}

} // namespace orvanta
