#include "app/dialog_file_chooser.h"

#include "shared/services/async.h"
#include "shared/services/local_db_service.h"
#include "shared/services/setting_keys.h"

#include <QAbstractItemView>
#include <QCoroSignal>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QSplitter>
#include <QTreeView>
#include <QStandardPaths>
#include <QUrl>
#include <QWindow>

#include <memory>

namespace orvanta {
namespace {

QString picturesFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
}

// The window the dialog belongs to: the one with the focus, else the first one shown that is
// not itself a dialog's.
QWindow *ownerWindow()
{
    if (QWindow *focused = QGuiApplication::focusWindow())
        return focused;
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (window->isVisible() && !window->transientParent())
            return window;
    }
    return nullptr;
}

// Home and the user's usual folders that exist, for the side bar of Qt's own dialog.
QList<QUrl> sideBarPlaces()
{
    QList<QUrl> places{QUrl::fromLocalFile(QDir::homePath())};
    for (const auto location : {QStandardPaths::DesktopLocation, QStandardPaths::DocumentsLocation,
                                QStandardPaths::DownloadLocation, QStandardPaths::PicturesLocation,
                                QStandardPaths::MusicLocation, QStandardPaths::MoviesLocation}) {
        const QString path = QStandardPaths::writableLocation(location);
        const QUrl url = QUrl::fromLocalFile(path);
        if (!path.isEmpty() && QFileInfo(path).isDir() && !places.contains(url))
            places.append(url);
    }
    places.append(QUrl(QStringLiteral("file:")));  // the computer: drives, or the root folder
    return places;
}

// Qt's own dialog is small by default and elides its columns: it opens larger, centred on its
// owner and within the owner's screen.
void placeOver(QFileDialog *dialog, QWindow *owner)
{
    QRect room = owner && owner->screen() ? owner->screen()->availableGeometry() : QRect();
    if (room.isEmpty() && QGuiApplication::primaryScreen())
        room = QGuiApplication::primaryScreen()->availableGeometry();
    if (room.isEmpty())
        return;
    const QSize size(qMin(900, room.width() * 9 / 10), qMin(580, room.height() * 9 / 10));
    const QPoint centre = owner ? owner->geometry().center() : room.center();
    QRect frame(QPoint(), size);
    frame.moveCenter(centre);
    frame.moveLeft(qBound(room.left(), frame.left(), room.right() - size.width()));
    frame.moveTop(qBound(room.top(), frame.top(), room.bottom() - size.height()));
    dialog->setGeometry(frame);
}

// The columns of Qt's own dialog fit their texts (sizes and dates whole), the name takes the
// rest; its side bar is wide enough for the folders' names. Native dialogs have no such views.
void fitColumns(QFileDialog *dialog)
{
    if (auto *tree = dialog->findChild<QTreeView *>(QStringLiteral("treeView"))) {
        QHeaderView *header = tree->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int column = 1; column < header->count(); ++column)
            header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
    if (auto *splitter = dialog->findChild<QSplitter *>(QStringLiteral("splitter"))) {
        const int total = splitter->width();
        if (splitter->count() == 2 && total > 400)
            splitter->setSizes({170, total - 170});
    }
}

} // namespace

DialogFileChooser::DialogFileChooser(LocalDbService &db, QObject *parent) : QObject(parent), m_db(db) {}

DialogFileChooser::~DialogFileChooser()
{
    // A dialog still open goes with the chooser; its waiting request is never answered (cut
    // off first, so that closing the dialog cannot resume it).
    if (m_open) {
        m_open->disconnect();
        delete m_open.data();
    }
}

QCoro::Task<QStringList> DialogFileChooser::chooseFiles(QString title)
{
    return choose(std::move(title), false, true);
}

QCoro::Task<QStringList> DialogFileChooser::chooseFolders(QString title, bool several)
{
    return choose(std::move(title), true, several);
}

QCoro::Task<QStringList> DialogFileChooser::choose(QString title, bool folders, bool several)
{
    if (m_open) {
        m_open->raise();
        m_open->activateWindow();
        co_return QStringList();
    }
    const QString start =
        chooserStartFolder(m_db.getSetting(settings::kChooserFolder, QString()), picturesFolder(), QDir::homePath());
    auto *dialog = new QFileDialog(nullptr, title, start);
    m_open = dialog;
    dialog->setFileMode(folders ? QFileDialog::Directory : QFileDialog::ExistingFiles);
    dialog->setOption(QFileDialog::ShowDirsOnly, folders);
    dialog->setSidebarUrls(sideBarPlaces());
    // Modal to the program's window, which a QML window cannot be as a widget parent: the
    // dialog's own window is made transient for it (a native dialog takes its owner from there).
    QWindow *owner = ownerWindow();
    if (owner) {
        dialog->winId();
        if (QWindow *own = dialog->windowHandle())
            own->setTransientParent(owner);
    }
    QPointer<DialogFileChooser> self(this);
    placeOver(dialog, owner);
    dialog->open();
    fitColumns(dialog);
    // Qt's own dialog picks one folder unless its views allow several (native ones have none).
    if (folders && several) {
        for (auto *view : dialog->findChildren<QAbstractItemView *>()) {
            if (view->objectName() == QLatin1String("listView") || view->objectName() == QLatin1String("treeView"))
                view->setSelectionMode(QAbstractItemView::ExtendedSelection);
        }
    }
    const int result = co_await qCoro(dialog, &QDialog::finished);
    QStringList chosen;
    if (result == QDialog::Accepted) {
        for (const QString &path : dialog->selectedFiles()) {
            if (!path.isEmpty())
                chosen.append(QDir::cleanPath(path));
        }
    }
    dialog->deleteLater();
    if (!self)
        co_return QStringList();
    const QString remember = chooserFolderToRemember(chosen);
    if (!remember.isEmpty())
        spawn(m_db.setSetting(settings::kChooserFolder, remember));
    co_return chosen;
}

} // namespace orvanta
