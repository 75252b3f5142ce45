#pragma once

// What the transfer tests check of files on disk.

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QString>

namespace orvanta::test {

// The file's SHA-256 in hex, or "missing" when it cannot be read.
inline QByteArray sha256(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("missing");
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

} // namespace orvanta::test
