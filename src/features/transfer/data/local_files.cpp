/*
 * Turns local paths into pending transfer records and packs folders into an archive for sending.
 * Each file gets a fresh UUID, its size on disk and a media type from its extension. Folder
 * packing never throws: any failure is caught, logged under the caller's source, and returned as
 * text.
 */
#include "features/transfer/data/local_files.h"

#include "features/transfer/data/folder_packer.h"
#include "shared/services/errors.h"

#include <QFileInfo>
#include <QUuid>

namespace orvanta {

QString newTransferFileId()
{
    // Without braces the id is the plain 36-character hyphenated form.
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString mimeTypeForExtension(const QString &extension)
{
    const QString ext = extension.toLower();
    if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg"))
        return QStringLiteral("image/jpeg");
    if (ext == QLatin1String("png"))
        return QStringLiteral("image/png");
    if (ext == QLatin1String("pdf"))
        return QStringLiteral("application/pdf");
    if (ext == QLatin1String("mp4"))
        return QStringLiteral("video/mp4");
    return QStringLiteral("application/octet-stream");
}

TransferFilePtr transferFileFromDisk(const QString &path)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A name with no dot is passed whole as the extension, so "png" alone maps to image/png.
    const QString extension = dot < 0 ? name : name.mid(dot + 1);
    return std::make_shared<TransferFile>(newTransferFileId(), name, info.size(), mimeTypeForExtension(extension),
                                          path);
}

QCoro::Task<PackedFolder> packFolderForSending(FolderPacker &packer, QString folder, QString source)
{
    PackedFolder packed;
    // The exception is kept for after the handler because a coroutine cannot co_await inside a
    // catch block.
    std::exception_ptr failure;
    try {
        packed.archive = co_await packer.zipFolder(folder);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        packed.error = errorText(failure);
        co_await packer.logFolderError(source, folder, packed.error);
    }
    co_return packed;
}

} // namespace orvanta
