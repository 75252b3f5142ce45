// Names from a peer: the meta record of a received file (JSON) and both name sanitisers (the
// received file name, the folder entry path) plus the segment rules of the store, on text read
// as UTF-8 and as raw UTF-16 (lone surrogates included).

#include "fuzz_check.h"
#include "shared/models/transfer_file.h"
#include "shared/models/transfer_names.h"
#include "shared/services/json.h"

#include <QStringList>

namespace {

using namespace orvanta;

// One path segment: non-empty, not . or .., with neither kind of slash; for example a.b passes
// while .. and a/b fail.
bool isPlainSegment(const QString &s)
{
    return !s.isEmpty() && s != QLatin1String(".") && s != QLatin1String("..") && !s.contains(QLatin1Char('/'))
        && !s.contains(QLatin1Char('\\'));
}

void checkName(const QString &name)
{
    // Each sanitiser's output must meet its rules and stay unchanged when sanitised a second time.
    const QString file = sanitizeFileName(name);
    FUZZ_CHECK(isPlainSegment(file));
    FUZZ_CHECK(sanitizeFileName(file) == file);

    const auto path = sanitizeRelativePath(name);
    // A refused path, or the bare . result, is not checked further.
    if (path && *path != QLatin1String(".")) {
        FUZZ_CHECK(!path->startsWith(QLatin1Char('/')));
        // No drive prefix such as C:/ (an ASCII letter, a colon, a slash) may remain.
        FUZZ_CHECK(!(path->size() >= 2 && path->at(1) == QLatin1Char(':') && path->at(0).unicode() < 0x80
                     && path->at(0).isLetter() && path->size() > 2 && path->at(2) == QLatin1Char('/')));
        for (const QString &segment : path->split(QLatin1Char('/')))
            FUZZ_CHECK(isPlainSegment(segment));
        FUZZ_CHECK(sanitizeRelativePath(*path) == path);
    }

    const QString safe = windowsSafeName(name);
    FUZZ_CHECK(!safe.isEmpty());
    // Every character is at least 0x20 and none of the reserved ones, and the name ends in neither
    // a dot nor a space.
    for (const QChar c : safe)
        FUZZ_CHECK(c.unicode() >= 0x20 && !QStringLiteral("<>:\"|?*/\\").contains(c));
    FUZZ_CHECK(!safe.endsWith(QLatin1Char('.')) && !safe.endsWith(QLatin1Char(' ')));
    FUZZ_CHECK(windowsSafeName(safe) == safe);
    FUZZ_CHECK(!localSafeName(name, false).contains(QChar(0)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(data, qsizetype(size));
    checkName(QString::fromUtf8(bytes));
    // The same bytes read as raw UTF-16 code units in host byte order; an odd last byte is dropped
    // and lone surrogates reach the sanitisers unchanged.
    checkName(QString(reinterpret_cast<const QChar *>(data), qsizetype(size / 2)));

    if (const auto record = json::parseObject(bytes)) {
        // A record that fromMeta refuses throws TransferMetaError and is skipped; an accepted one
        // must keep a plain file name and come back the same through toMeta and fromMeta.
        try {
            const TransferFile file = TransferFile::fromMeta(*record);
            FUZZ_CHECK(isPlainSegment(file.fileName));
            const TransferFile again = TransferFile::fromMeta(file.toMeta());
            FUZZ_CHECK(again.fileId == file.fileId && again.fileName == file.fileName
                       && again.fileSize == file.fileSize && again.mimeType == file.mimeType
                       && again.relativePath == file.relativePath);
        } catch (const TransferMetaError &) {
        }
    }
    return 0;
}
