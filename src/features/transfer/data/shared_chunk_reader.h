#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <deque>
#include <memory>

namespace orvanta {

// Reads chunks of files and Base64-encodes them for FILE_CHUNK messages, once for every
// transfer that sends the same file: a file sent to several peers at once is read and encoded
// once per chunk instead of once per peer (each link still seals its own copy). Keeps the 16
// chunks read last (about 21 MiB of text at most), so peers up to that far apart still share
// them; an entry is used only while the file's size and modification time are those it was
// read at. Event-loop thread only.
class SharedChunkReader {
public:
    explicit SharedChunkReader(int capacity = 16);

    // The `length` bytes at `offset` of the file, Base64-encoded. Throws Error when the file
    // cannot be opened or read, or holds fewer bytes.
    std::shared_ptr<const QByteArray> encodedChunk(const QString &path, qint64 offset, qint64 length);
    // Held by a transfer while it sends a file; the kept chunks go when the last one lets go,
    // so no memory stays held and no chunk outlives the sending that read it.
    class Use {
    public:
        explicit Use(SharedChunkReader &reader) : m_reader(reader) { ++m_reader.m_users; }
        ~Use()
        {
            if (--m_reader.m_users == 0)
                m_reader.clear();
        }
        Use(const Use &) = delete;
        Use &operator=(const Use &) = delete;

    private:
        SharedChunkReader &m_reader;
    };

private:
    void clear();

    struct Entry {
        QString path;
        qint64 offset = 0;
        qint64 length = 0;
        qint64 fileSize = 0;
        std::chrono::nanoseconds modified{}; // to the file system's precision
        std::shared_ptr<QByteArray> encoded;
    };

    const std::size_t m_capacity;
    std::deque<Entry> m_entries; // the most recent last
    QByteArray m_readBuffer;
    std::shared_ptr<QByteArray> m_spare; // a dropped chunk's text nobody holds any more
    int m_users = 0;
};

} // namespace orvanta
