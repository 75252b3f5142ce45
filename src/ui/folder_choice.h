#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace orvanta {

class FileChooser;

// One folder asked of the user through the folder dialog, for a screen that has a folder to
// choose (the settings screen's download folder). Made per screen as its child; a choice that
// comes after the screen closed is dropped. The chooser is not owned.
class FolderChoice : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the window's screen factory")
public:
    FolderChoice(FileChooser *chooser, QObject *parent = nullptr);

    // Opens the dialog with `title`; chosen() follows unless the user cancels. Nothing while a
    // dialog is already open, or without a chooser.
    Q_INVOKABLE void open(const QString &title);

Q_SIGNALS:
    // The chosen folder's absolute local path.
    void chosen(const QString &path);

private:
    FileChooser *m_chooser = nullptr;
    bool m_open = false;
};

} // namespace orvanta
