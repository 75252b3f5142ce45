#pragma once

// Starting the program when the user logs in: an XDG autostart entry on Linux and other free
// desktops, the per-user Run value of the registry on Windows. Both start the program with
// --minimized. The text written and where it goes are pure functions; the adapter only writes,
// removes and looks.

#include <QString>

namespace orvanta {

// The desktop entry's file: <config>/autostart/orvanta.desktop, where <config> is
// $XDG_CONFIG_HOME when it holds an absolute path, else <home>/.config.
QString autostartEntryPath(const QString &xdgConfigHome, const QString &home);
// The desktop entry that starts the program at `programPath` with --minimized; the path is
// quoted and escaped as the Exec key requires.
QString autostartEntryText(const QString &programPath);
// The Run value's command line: the quoted program path (native separators) and --minimized.
QString windowsRunCommand(const QString &programPath);

// Whether the program starts at login, read from and written to the system each time, so an
// entry the user removed by hand shows as off. Event loop's thread.
class Autostart {
public:
    virtual ~Autostart() = default;
    virtual bool isEnabled() const = 0;
    // Writes or removes the entry; false (the reason logged) when that failed.
    virtual bool setEnabled(bool enabled) = 0;
    // At start: an entry that starts another program path (the program was moved, or installed
    // after running from a build folder) is written again for this one. Nothing when off.
    virtual void refresh() {}
};

// The real one: the Run value on Windows, the desktop entry at `entryPath` elsewhere.
class SystemAutostart : public Autostart {
public:
    SystemAutostart(QString programPath, QString entryPath);
    // For this process: its own executable and the entry path from the environment.
    static SystemAutostart forThisProgram();

    bool isEnabled() const override;
    bool setEnabled(bool enabled) override;
    void refresh() override;

private:
    QString m_programPath;
    QString m_entryPath;
};

} // namespace orvanta
