#include "features/transfer/data/save_folder_opener.h"

namespace orvanta {

QCoro::Task<bool> SaveFolderOpener::open(QString directory)
{
    try {
        co_return co_await m_opener.open(directory);
    } catch (...) {
        co_return false;
    }
}

} // namespace orvanta
