#include "features/transfer/data/save_folder_opener.h"

#include "shared/services/errors.h"

namespace orvanta {

QCoro::Task<bool> SaveFolderOpener::open(QString directory)
{
    try {
        co_return co_await m_opener.open(directory);
    } catch (const std::exception &e) {
        // The callers tell the user; the reason goes to the log.
        logFailure(lcTransfer(), "保存先を開けませんでした: ", e);
        co_return false;
    }
}

} // namespace orvanta
