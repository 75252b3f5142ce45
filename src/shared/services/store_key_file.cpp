/*
 * Reads, writes and locks down the file that holds the 32-byte store key as Base64 text. read
 * loads the text and decodes it through decode, then restricts the file to its owner, so an
 * existing file with loose rights is tightened on each read. create writes to a sibling .tmp file
 * that is made owner-only before any key byte goes in, syncs it, and renames it over the target,
 * so the target path is only ever replaced by a fully written file. Each failure throws Error
 * naming the native path or system error.
 */
#include "shared/services/store_key_file.h"

#include "shared/services/box_format.h"
#include "shared/services/errors.h"

#include <QDir>
#include <QFile>

#include <filesystem>
#include <system_error>
#include <vector>

#if defined(Q_OS_WIN)
#include <aclapi.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace orvanta {

QByteArray StoreKeyFile::decode(const QString &text, const QString &where)
{
    const QByteArray ascii = text.trimmed().toLatin1();
    auto decoded = QByteArray::fromBase64Encoding(ascii, QByteArray::AbortOnBase64DecodingErrors);
    // A text can be valid Base64 and still be rejected for its size: a 32-character text decodes
    // to 24 bytes, not the 32 needed.
    if (!decoded || decoded.decoded.size() != box::kStoreKeySize)
        throw Error(QStringLiteral("the store key in %1 is not Base64 of 32 bytes; the store cannot be opened "
                                   "without its key").arg(where));
    return decoded.decoded;
}

QByteArray StoreKeyFile::read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("cannot read the key file %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
    const QByteArray content = file.readAll();
    file.close();
    QByteArray key = decode(QString::fromLatin1(content), QDir::toNativeSeparators(path));
    // The rights are restricted only after decoding succeeds, so a file without a valid key is
    // left as found.
    restrictToOwner(path);
    return key;
}

void StoreKeyFile::create(const QString &path, const QByteArray &key)
{
    const QString temp = path + QStringLiteral(".tmp");
    // A temporary file left by an interrupted attempt would make the NewOnly open fail, so it is
    // removed first.
    QFile::remove(temp);
    QFile file(temp);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        throw Error(QStringLiteral("cannot create the key file %1: %2").arg(QDir::toNativeSeparators(temp), file.errorString()));
    // The temporary file is restricted before any key byte is written to it.
    restrictToOwner(temp);
    const QByteArray text = key.toBase64();
    bool ok = file.write(text) == text.size() && file.flush();
#if !defined(Q_OS_WIN)
    // The bytes reach the disk before the rename, so a crash cannot leave a partial key under the
    // final name.
    ok = ok && ::fsync(file.handle()) == 0;
#endif
    file.close();
    if (!ok) {
        QFile::remove(temp);
        throw Error(QStringLiteral("cannot write the key file %1").arg(QDir::toNativeSeparators(temp)));
    }
    // std::filesystem::rename replaces an existing target, and its error_code form reports failure
    // without throwing, so the temporary file can still be removed.
    std::error_code ec;
#if defined(Q_OS_WIN)
    std::filesystem::rename(std::filesystem::path(temp.toStdWString()), std::filesystem::path(path.toStdWString()), ec);
#else
    std::filesystem::rename(QFile::encodeName(temp).toStdString(), QFile::encodeName(path).toStdString(), ec);
#endif
    if (ec) {
        QFile::remove(temp);
        throw Error(QStringLiteral("cannot put the key file in place: %1").arg(QString::fromStdString(ec.message())));
    }
}

void StoreKeyFile::restrictToOwner(const QString &path)
{
#if defined(Q_OS_WIN)
    // An explicit DACL with one entry (the current user, full control), not inheriting
    // anything from the folder, and the hidden attribute.
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        throw Error(QStringLiteral("cannot read the process token (error %1)").arg(GetLastError()));
    DWORD size = 0;
    // This first call only reports the buffer size that the user information needs; its failure is
    // expected.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<char> buffer(size);
    if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        CloseHandle(token);
        throw Error(QStringLiteral("cannot read the current user (error %1)").arg(GetLastError()));
    }
    CloseHandle(token);
    PSID user = reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid;
    EXPLICIT_ACCESSW access = {};
    access.grfAccessPermissions = GENERIC_ALL;
    access.grfAccessMode = SET_ACCESS;
    access.grfInheritance = NO_INHERITANCE;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_USER;
    access.Trustee.ptstrName = reinterpret_cast<LPWSTR>(user);
    PACL acl = nullptr;
    // SET_ACCESS without an existing list yields a list with just this entry; the PROTECTED flag
    // below keeps the folder's entries from being inherited.
    if (SetEntriesInAclW(1, &access, nullptr, &acl) != ERROR_SUCCESS)
        throw Error(QStringLiteral("cannot build the key file's access list"));
    std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    const DWORD result = SetNamedSecurityInfoW(native.data(), SE_FILE_OBJECT,
                                               DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                               nullptr, nullptr, acl, nullptr);
    LocalFree(acl);
    if (result != ERROR_SUCCESS)
        throw Error(QStringLiteral("cannot restrict the key file to its owner (error %1)").arg(result));
    // The hidden attribute is set without checking the result.
    SetFileAttributesW(native.c_str(), GetFileAttributesW(native.c_str()) | FILE_ATTRIBUTE_HIDDEN);
#else
    // Elsewhere, owner read and write (mode 0600) is the whole restriction.
    if (!QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        throw Error(QStringLiteral("cannot restrict the key file %1 to its owner").arg(QDir::toNativeSeparators(path)));
#endif
}

} // namespace orvanta
