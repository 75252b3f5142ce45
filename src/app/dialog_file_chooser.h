#pragma once

#include "shared/platform/file_chooser.h"

#include <QObject>
#include <QPointer>

class QFileDialog;

namespace orvanta {

class LocalDbService;

// The file chooser on Qt Widgets' QFileDialog. Where the platform theme offers the desktop's
// own dialog (the XDG desktop portal, GTK, the Windows or macOS system dialog) that one is
// shown; elsewhere Qt's own dialog, with its labels in the language of the installed Qt
// translations, several files or folders selectable, and the usual places in its side bar.
// The folder to open in is kept in the settings box (`chooser_folder`). Made by the window
// front end on the event loop's thread; the store must outlive it.
class DialogFileChooser : public QObject, public FileChooser {
    Q_OBJECT
public:
    explicit DialogFileChooser(LocalDbService &db, QObject *parent = nullptr);
    ~DialogFileChooser() override;

    QCoro::Task<QStringList> chooseFiles(QString title) override;
    QCoro::Task<QStringList> chooseFolders(QString title, bool several) override;

private:
    QCoro::Task<QStringList> choose(QString title, bool folders, bool several);

    LocalDbService &m_db;
    QPointer<QFileDialog> m_open;
};

} // namespace orvanta
