/*
 * Builds the tray's system icon and context menu and wires each entry to the TrayController. It
 * also serves as a DesktopNotifier, showing notifications as tray messages and reporting their
 * clicks. The menu has no parent; it is given to the icon as its context menu but is owned and
 * destroyed here, together with the icon.
 */
#include "app/tray_icon.h"

#include "app/tray_controller.h"
#include "ui/app_theme.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QSignalBlocker>
#include <QSystemTrayIcon>

namespace orvanta {
namespace {

// The program has no image files: the icon is drawn, a letter on the theme's seed colour.
QIcon drawnIcon()
{
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(AppTheme::kSeed));
    painter.drawRoundedRect(QRectF(2, 2, 60, 60), 16, 16);
    QFont font;
    font.setPixelSize(40);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(pixmap.rect(), Qt::AlignCenter, QStringLiteral("O"));
    return QIcon(pixmap);
}

} // namespace

TrayIcon::TrayIcon(TrayController &controller, QObject *parent)
    : DesktopNotifier(parent), m_menu(std::make_unique<QMenu>()), m_icon(std::make_unique<QSystemTrayIcon>(drawnIcon()))
{
    m_menu->addAction(QStringLiteral("開く"), &controller, &TrayController::openWindow);
    m_menu->addAction(QStringLiteral("ファイルを送信…"), &controller, &TrayController::sendFiles);
    // Running transfers, each with its cancel, listed afresh whenever the menu opens.
    QMenu *cancels = m_menu->addMenu(QStringLiteral("転送をキャンセル"));
    // The cancel submenu starts hidden; listTransfers shows it only while the list is non-empty.
    cancels->menuAction()->setVisible(false);
    // Captures the controller by reference, so the controller must outlive the menu. Each action
    // copies its id, so it does not depend on the loop variable.
    auto listTransfers = [&controller, cancels] {
        cancels->clear();
        const QList<TrayController::ActiveTransfer> active = controller.activeTransfers();
        for (const TrayController::ActiveTransfer &transfer : active) {
            const QString id = transfer.transferId;
            cancels->addAction(transfer.label, &controller, [&controller, id] { controller.cancelTransfer(id); });
        }
        cancels->menuAction()->setVisible(!active.isEmpty());
    };
    // Rebuilding on aboutToShow refreshes the progress in the labels, which activeTransfersChanged
    // does not report. With cancels as the context object, both connections end when the submenu
    // is destroyed.
    connect(m_menu.get(), &QMenu::aboutToShow, cancels, listTransfers);
    connect(&controller, &TrayController::activeTransfersChanged, cancels, listTransfers);
    // Runs once so the submenu's visibility is right before the menu is first opened.
    listTransfers();
    QAction *pause = m_menu->addAction(QStringLiteral("クリップボード同期を一時停止"));
    pause->setCheckable(true);
    pause->setChecked(controller.isSyncPaused());
    connect(pause, &QAction::toggled, &controller, &TrayController::setSyncPaused);
    connect(&controller, &TrayController::syncPausedChanged, pause, [pause](bool paused) {
        // Blocking the action's signals while it follows the controller keeps toggled from calling
        // setSyncPaused back and setting the same value again.
        const QSignalBlocker quiet(pause);
        pause->setChecked(paused);
    });
    m_menu->addSeparator();
    m_menu->addAction(QStringLiteral("終了"), &controller, &TrayController::quit);

    m_icon->setToolTip(QStringLiteral("Orvanta"));
    m_icon->setContextMenu(m_menu.get());
    connect(m_icon.get(), &QSystemTrayIcon::activated, &controller,
            [&controller](QSystemTrayIcon::ActivationReason reason) {
                // Only a single or double click opens the window; the context-menu reason is left
                // to the menu.
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                    controller.openWindow();
            });
    connect(m_icon.get(), &QSystemTrayIcon::messageClicked, this,
            [this] { Q_EMIT activated(m_shownKey, m_clickAction); });
    // The controller's notifications (requests, PIN approvals): a click opens the window.
    connect(&controller, &TrayController::notificationRequested, this,
            [this](const QString &title, const QString &text) { notify({QString(), title, text}); });
    m_icon->show();
}

TrayIcon::~TrayIcon() = default;

void TrayIcon::notify(const DesktopNotification &notification)
{
    // Only the latest message's key is kept, so a click on an earlier message reports the key of
    // the newer one.
    m_shownKey = notification.key;
    m_clickAction = notification.clickAction;
    m_icon->showMessage(notification.title, notification.body, m_icon->icon());
}

} // namespace orvanta
