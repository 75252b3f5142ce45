/*
 * Keeps the location stack, the pending dialogs and the notice actions, and emits a request signal
 * for each change for the QML window to carry out. Dialogs and notices draw their ids from one
 * counter. Each pending dialog holds a one-shot answer that is completed once and then removed.
 */
#include "core/routing/navigator.h"

#include <QPointer>

namespace orvanta {

Navigator::Navigator(AppRouter router, QObject *parent) : QObject(parent), m_router(std::move(router))
{
    // The stack never becomes empty: it starts with the router's initial location, and pop keeps
    // the last entry.
    m_stack.append(m_router.initialLocation());
}

void Navigator::setMounted(bool mounted)
{
    if (m_mounted == mounted)
        return;
    m_mounted = mounted;
    Q_EMIT mountedChanged();
}

QString Navigator::screenUrl(const QString &location) const
{
    const QString screen = m_router.screenFor(location);
    if (screen.isEmpty())
        return QString();
    return QStringLiteral("qrc:/Orvanta/Ui/%1.qml").arg(screen);
}

void Navigator::push(const QString &location)
{
    // Unknown locations are dropped without a signal, so the stack holds only routed locations.
    if (m_router.screenFor(location).isEmpty())
        return;
    m_stack.append(location);
    Q_EMIT pushRequested(location, screenUrl(location));
    Q_EMIT stackChanged();
}

void Navigator::go(const QString &location)
{
    if (m_router.screenFor(location).isEmpty())
        return;
    // Replacing the stack closes every open dialog first, and each of them ends with an invalid
    // answer.
    dismissDialogs();
    m_stack = {location};
    Q_EMIT replaceRequested(location, screenUrl(location));
    Q_EMIT stackChanged();
}

void Navigator::pop()
{
    // At depth 1 nothing happens; for example, popping at start-up leaves the initial location in
    // place.
    if (m_stack.size() <= 1)
        return;
    m_stack.removeLast();
    Q_EMIT popRequested();
    Q_EMIT stackChanged();
}

int Navigator::openDialog(const QString &kind, const QVariantMap &arguments, OneShot<QVariant> answer)
{
    const int id = m_nextId++;
    m_dialogs.insert(id, answer);
    Q_EMIT dialogRequested(id, kind, arguments);
    return id;
}

QCoro::Task<QVariant> Navigator::showDialog(QString kind, QVariantMap arguments)
{
    OneShot<QVariant> answer;
    openDialog(kind, arguments, answer);
    co_return co_await answer;
}

QCoro::Task<QVariant> Navigator::showDialog(QString kind, QVariantMap arguments, OneShot<Unit> withdrawn)
{
    // A question already withdrawn returns an invalid QVariant without showing a dialog.
    if (withdrawn.isSettled())
        co_return QVariant();
    OneShot<QVariant> answer;
    const int id = openDialog(kind, arguments, answer);
    spawn([](QPointer<Navigator> self, int requestId, OneShot<Unit> withdrawal) -> QCoro::Task<void> {
        try {
            co_await withdrawal;
        } catch (const std::exception &) {
            // A request that ended by failing has ended too: the question is withdrawn either
            // way (whoever failed it reported why).
        }
        // The QPointer covers a navigator destroyed while the watcher waited; a dialog that was
        // already answered is not dismissed.
        if (self)
            self->dismissDialog(requestId);
    }(QPointer<Navigator>(this), id, withdrawn));
    co_return co_await answer;
}

void Navigator::answerDialog(int requestId, const QVariant &answer)
{
    auto it = m_dialogs.find(requestId);
    if (it == m_dialogs.end())
        return;
    // The entry is removed before completing, so code resumed by the answer cannot find it or
    // answer it again.
    OneShot<QVariant> shot = it.value();
    m_dialogs.erase(it);
    shot.complete(answer);
}

void Navigator::dismissDialog(int requestId)
{
    if (!m_dialogs.contains(requestId))
        return;
    Q_EMIT dialogDismissed(requestId);
    answerDialog(requestId, QVariant());
}

void Navigator::dismissDialogs()
{
    // The ids are copied first, because each dismissal erases an entry from the hash being walked.
    const QList<int> ids = m_dialogs.keys();
    for (int id : ids)
        dismissDialog(id);
}

void Navigator::showNotice(const QString &text, const QString &actionLabel, std::function<void()> action,
                           bool persist)
{
    const int id = m_nextId++;
    if (action)
        m_noticeActions.insert(id, std::move(action));
    // Only the latest few actions can still be pressed; forget older ones.
    while (m_noticeActions.size() > 16)
        m_noticeActions.erase(m_noticeActions.begin());
    Q_EMIT noticeRequested(id, text, actionLabel, persist);
}

void Navigator::triggerNoticeAction(int noticeId)
{
    // take removes the action, so each notice action runs at most once; an unknown or forgotten id
    // does nothing.
    auto action = m_noticeActions.take(noticeId);
    if (action)
        action();
}

} // namespace orvanta
