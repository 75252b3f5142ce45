#pragma once

#include "core/routing/app_router.h"
#include "shared/services/async.h"

#include <QHash>
#include <QObject>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace orvanta {

// The root navigator: the stack of locations, dialogs and notices. C++ asks for navigation,
// dialogs and notices here; the QML window (Main.qml) carries them out and answers dialogs.
// Lives for the whole run, on the event loop's thread.
class Navigator : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by start-up")
    Q_PROPERTY(QString currentLocation READ currentLocation NOTIFY stackChanged)
    Q_PROPERTY(int depth READ depth NOTIFY stackChanged)
    Q_PROPERTY(bool mounted READ isMounted WRITE setMounted NOTIFY mountedChanged)
public:
    explicit Navigator(AppRouter router, QObject *parent = nullptr);

    const AppRouter &router() const { return m_router; }
    QString currentLocation() const { return m_stack.isEmpty() ? QString() : m_stack.last(); }
    int depth() const { return int(m_stack.size()); }
    QStringList stack() const { return m_stack; }

    // True once the window's navigator exists and shows a screen (the "context").
    bool isMounted() const { return m_mounted; }
    void setMounted(bool mounted);

    // Push a location on top (back returns), or replace the whole stack with one location.
    Q_INVOKABLE void push(const QString &location);
    Q_INVOKABLE void go(const QString &location);
    Q_INVOKABLE void pop();
    // The screen's QML file for a location.
    Q_INVOKABLE QString screenUrl(const QString &location) const;

    // Shows a dialog of `kind` (its QML file is <kind>.qml) and waits for its answer: an
    // invalid QVariant when it was closed without a choice.
    QCoro::Task<QVariant> showDialog(QString kind, QVariantMap arguments);
    // The same for a question that can be withdrawn: when `withdrawn` completes before the
    // answer, the dialog closes without a choice (one already completed shows nothing). A
    // watcher waits on `withdrawn` until it completes, so it should complete in the end.
    QCoro::Task<QVariant> showDialog(QString kind, QVariantMap arguments, OneShot<Unit> withdrawn);
    Q_INVOKABLE void answerDialog(int requestId, const QVariant &answer);
    // Closes every open dialog without a choice (navigation home removes dialogs).
    void dismissDialogs();

    // A notice at the bottom for 4 s, with an optional action button. A persistent notice
    // stays until its action is pressed or it is closed.
    void showNotice(const QString &text, const QString &actionLabel = QString(),
                    std::function<void()> action = {}, bool persist = false);
    Q_INVOKABLE void triggerNoticeAction(int noticeId);

private:
    // Asks the window for a dialog whose answer completes `answer`; returns its request id.
    int openDialog(const QString &kind, const QVariantMap &arguments, OneShot<QVariant> answer);
    // Closes one open dialog without a choice; nothing when it is no longer open.
    void dismissDialog(int requestId);

Q_SIGNALS:
    void stackChanged();
    void mountedChanged();
    void pushRequested(const QString &location, const QString &url);
    void replaceRequested(const QString &location, const QString &url);
    void popRequested();
    void dialogRequested(int requestId, const QString &kind, const QVariantMap &arguments);
    void dialogDismissed(int requestId);
    void noticeRequested(int noticeId, const QString &text, const QString &actionLabel, bool persist);

private:
    AppRouter m_router;
    QStringList m_stack;
    bool m_mounted = false;
    int m_nextId = 1;
    QHash<int, OneShot<QVariant>> m_dialogs;
    QHash<int, std::function<void()>> m_noticeActions;
};

} // namespace orvanta
