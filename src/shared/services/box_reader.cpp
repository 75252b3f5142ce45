#include "shared/services/box_reader.h"

#include <QStringDecoder>

#if defined(Q_OS_LINUX)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace orvanta {

QString BoxReader::largeText(const char *utf8, qsizetype size)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text(decoder.requiredSpace(size), Qt::Uninitialized);
#if defined(MADV_POPULATE_WRITE)
    // A clipboard picture read again from the store is megabytes of fresh text; the pages are
    // made present with one call instead of one page fault each (on virtual machines a fault
    // costs tens of microseconds). Older kernels refuse; nothing changes then.
    const quintptr page = quintptr(::sysconf(_SC_PAGESIZE));
    const quintptr begin = (quintptr(text.data()) + page - 1) & ~(page - 1);
    const quintptr end = quintptr(text.data() + text.size()) & ~(page - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_POPULATE_WRITE);
#endif
    QChar *out = decoder.appendToBuffer(text.data(), QByteArrayView(utf8, size));
    text.truncate(out - text.constData());
    return text;
}

} // namespace orvanta
