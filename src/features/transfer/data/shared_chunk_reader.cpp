#include "features/transfer/data/shared_chunk_reader.h"

#include "shared/services/base64.h"
#include "shared/services/errors.h"

#include <QFile>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace orvanta {

SharedChunkReader::SharedChunkReader(int capacity)
    : m_capacity(std::size_t(std::max(capacity, 1)))
{
}

std::shared_ptr<const QByteArray> SharedChunkReader::encodedChunk(const QString &path, qint64 offset, qint64 length)
{
    // Size and modification time to the nanosecond: a rewrite within one millisecond counts.
#ifdef Q_OS_WIN
    const std::filesystem::path native(path.toStdWString());
#else
    const std::filesystem::path native(QFile::encodeName(path).toStdString());
#endif
    std::error_code timeError;
    std::error_code sizeError;
    const auto modifiedAt = std::filesystem::last_write_time(native, timeError);
    const auto size = std::filesystem::file_size(native, sizeError);
    if (timeError || sizeError)
        throw Error(path + QStringLiteral(": ")
                    + QString::fromLocal8Bit((timeError ? timeError : sizeError).message().c_str()));
    const qint64 fileSize = qint64(size);
    const auto modified = std::chrono::duration_cast<std::chrono::nanoseconds>(modifiedAt.time_since_epoch());
    const auto found = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry &entry) {
        return entry.offset == offset && entry.length == length && entry.path == path && entry.fileSize == fileSize
               && entry.modified == modified;
    });
    if (found != m_entries.end())
        return found->encoded;

    QFile source(path);
    if (!source.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw Error(source.errorString());
    if (!source.seek(offset))
        throw Error(source.errorString());
    // The read buffer is reused, and so is the text of a dropped chunk.
    if (m_readBuffer.size() < length)
        m_readBuffer.resize(length);
    const qint64 got = source.read(m_readBuffer.data(), length);
    if (got != length)
        throw Error(got < 0 ? source.errorString() : QStringLiteral("short read"));
    // A lone sender shares with nobody: it keeps only its last chunk.
    const std::size_t keep = m_users > 1 ? m_capacity : 1;
    while (m_entries.size() >= keep) {
        // The oldest chunk goes; its buffer takes the new one when no sender holds it.
        if (m_entries.front().encoded.use_count() == 1)
            m_spare = std::move(m_entries.front().encoded);
        m_entries.pop_front();
    }
    std::shared_ptr<QByteArray> encoded = m_spare ? std::move(m_spare) : std::make_shared<QByteArray>();
    encoded->resize(base64::encodedSize(length));
    base64::encodeTo(QByteArrayView(m_readBuffer.constData(), length), encoded->data());
    m_entries.push_back({path, offset, length, fileSize, modified, encoded});
    return encoded;
}

void SharedChunkReader::clear()
{
    m_entries.clear();
    m_readBuffer = QByteArray();
    m_spare.reset();
}

} // namespace orvanta
