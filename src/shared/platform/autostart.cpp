/*
 * Makes the program start at login. Pure functions build the desktop entry's path and text and the
 * Windows Run command. SystemAutostart uses them, with a compile-time choice between the registry
 * value (QSettings native format) and a file written through QSaveFile. isEnabled asks the system
 * on every call. refresh compares what is stored with what this program path would produce and
 * rewrites the entry through setEnabled when they differ. Failures are logged through logFailure
 * and returned as false.
 */
#include "shared/platform/autostart.h"

#include "shared/services/errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#ifdef Q_OS_WIN
#include <QSettings>
#endif

namespace orvanta {
namespace {

const QString kRunKey = QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
const QString kRunValue = QStringLiteral("Orvanta");

// One argument of an Exec key: quoted when it holds a reserved character, with ", `, $ and the
// backslash escaped inside the quotes; % is doubled since it starts a field code.
QString execArgument(const QString &argument)
{
    // Any of these characters forces quotes, and so does an empty argument, which would otherwise
    // vanish from the command line.
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    QString quoted;
    bool needsQuotes = argument.isEmpty();
    for (const QChar c : argument) {
        if (reserved.contains(c))
            needsQuotes = true;
        // Inside the quotes these four characters take a backslash: "/a$b" becomes "/a\$b" in
        // quotes.
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    // Doubling runs after quoting is decided, so "/a%b" stays unquoted and becomes "/a%%b".
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return needsQuotes ? QLatin1Char('"') + quoted + QLatin1Char('"') : quoted;
}

} // namespace

QString autostartEntryPath(const QString &xdgConfigHome, const QString &home)
{
    // XDG base directories ignore a relative $XDG_CONFIG_HOME.
    const QString config = QDir::isAbsolutePath(xdgConfigHome) ? xdgConfigHome : home + QStringLiteral("/.config");
    // cleanPath removes a doubled slash, for example when $XDG_CONFIG_HOME ends with "/".
    return QDir::cleanPath(config + QStringLiteral("/autostart/orvanta.desktop"));
}

QString autostartEntryText(const QString &programPath)
{
    QString exec = execArgument(programPath);
    // A backslash is itself escaped in a desktop entry's string value.
    exec.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Orvanta\n"
                          "Exec=%1 --minimized\n"
                          "Icon=orvanta\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(exec);
}

QString windowsRunCommand(const QString &programPath)
{
    // A Windows path cannot hold a double quote, and ends with the program's name, so quoting
    // it whole is enough.
    return QLatin1Char('"') + QDir::toNativeSeparators(programPath) + QStringLiteral("\" --minimized");
}

SystemAutostart::SystemAutostart(QString programPath, QString entryPath)
    : m_programPath(std::move(programPath)), m_entryPath(std::move(entryPath))
{
}

SystemAutostart SystemAutostart::forThisProgram()
{
    // An unset XDG_CONFIG_HOME reads as empty, which is not absolute, so ~/.config is used.
    return SystemAutostart(QCoreApplication::applicationFilePath(),
                           autostartEntryPath(qEnvironmentVariable("XDG_CONFIG_HOME"), QDir::homePath()));
}

bool SystemAutostart::isEnabled() const
{
#ifdef Q_OS_WIN
    return QSettings(kRunKey, QSettings::NativeFormat).contains(kRunValue);
#else
    // Only the file's presence counts here; its contents are checked by refresh.
    return QFileInfo::exists(m_entryPath);
#endif
}

bool SystemAutostart::setEnabled(bool enabled)
{
#ifdef Q_OS_WIN
    QSettings run(kRunKey, QSettings::NativeFormat);
    if (enabled)
        run.setValue(kRunValue, windowsRunCommand(m_programPath));
    else
        run.remove(kRunValue);
    // sync flushes the change, so status reports whether the write itself failed.
    run.sync();
    if (run.status() != QSettings::NoError) {
        logFailure(lcPlatform(), "ログイン時の起動を設定できませんでした: ", QStringLiteral("registry %1").arg(kRunKey));
        return false;
    }
    return true;
#else
    if (!enabled) {
        QFile entry(m_entryPath);
        // An entry that is already missing counts as success.
        if (entry.exists() && !entry.remove()) {
            logFailure(lcPlatform(), "ログイン時の起動を設定できませんでした: ", entry.errorString());
            return false;
        }
        return true;
    }
    // mkpath also succeeds when the autostart folder already exists.
    if (!QDir().mkpath(QFileInfo(m_entryPath).path())) {
        logFailure(lcPlatform(), "ログイン時の起動を設定できませんでした: ",
                   QStringLiteral("cannot create %1").arg(QFileInfo(m_entryPath).path()));
        return false;
    }
    // QSaveFile writes a temporary file and replaces the entry only on commit, so a failed write
    // leaves the earlier entry as it was.
    QSaveFile entry(m_entryPath);
    if (!entry.open(QIODevice::WriteOnly) || entry.write(autostartEntryText(m_programPath).toUtf8()) < 0
        || !entry.commit()) {
        logFailure(lcPlatform(), "ログイン時の起動を設定できませんでした: ", entry.errorString());
        return false;
    }
    return true;
#endif
}

void SystemAutostart::refresh()
{
    // refresh never turns start at login on; it only renews an entry that is already there.
    if (!isEnabled())
        return;
#ifdef Q_OS_WIN
    const bool current = QSettings(kRunKey, QSettings::NativeFormat).value(kRunValue).toString()
        == windowsRunCommand(m_programPath);
#else
    QFile entry(m_entryPath);
    // At most 64 KiB are compared; an unreadable entry counts as stale and is written again.
    const bool current = entry.open(QIODevice::ReadOnly)
        && QString::fromUtf8(entry.read(64 * 1024)) == autostartEntryText(m_programPath);
#endif
    if (current)
        return;
    qCInfo(lcPlatform, "Start at login: the entry is written again for %s", qPrintable(m_programPath));
    // The result is not used here; setEnabled has already logged any failure.
    setEnabled(true);
}

} // namespace orvanta
