/*
 * Filters the target's events so it works from the keyboard. An unmodified Enter or Return is
 * swallowed, and its first press is replayed to the target as a Space press and release. Focus
 * that arrives by Tab or Backtab scrolls the nearest enclosing Flickable so that the target, with
 * a margin, is shown. setTarget moves the filter from the old item to the new one.
 */
#include "ui/keyboard_access.h"

#include <QCoreApplication>
#include <QFocusEvent>
#include <QKeyEvent>

#include <algorithm>

namespace orvanta {

namespace {

// Room left around a control scrolled into view, so that its focus ring shows too.
constexpr qreal kViewMargin = 8;

bool isEnterKey(const QKeyEvent *key)
{
    // The keypad's Enter carries KeypadModifier, which is masked out so it counts as plain; any
    // other modifier, such as Shift+Enter, lets the key pass through untouched.
    return (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
        && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

} // namespace

KeyboardAccess::KeyboardAccess(QObject *parent) : QObject(parent) {}

void KeyboardAccess::setTarget(QQuickItem *target)
{
    if (m_target == target)
        return;
    if (m_target)
        m_target->removeEventFilter(this);
    m_target = target;
    if (m_target)
        m_target->installEventFilter(this);
    Q_EMIT targetChanged();
}

bool KeyboardAccess::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_target)
        return false;
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        auto *key = static_cast<QKeyEvent *>(event);
        if (!isEnterKey(key))
            return false;
        // The press clicks at once, as the dialogs' buttons do; a held key clicks once.
        if (event->type() == QEvent::KeyPress && !key->isAutoRepeat()) {
            QKeyEvent down(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
            QCoreApplication::sendEvent(m_target, &down);
            QKeyEvent up(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
            QCoreApplication::sendEvent(m_target, &up);
        }
        // Both the press and the release of Enter are consumed, repeats included, so the control
        // never sees Enter itself.
        return true;
    }
    case QEvent::FocusIn: {
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason)
            bringIntoView();
        return false;
    }
    default:
        return false;
    }
}

void KeyboardAccess::bringIntoView()
{
    // Only the nearest Flickable ancestor is considered; the loop returns after the first one
    // either way.
    for (QQuickItem *up = m_target->parentItem(); up; up = up->parentItem()) {
        if (!up->inherits("QQuickFlickable"))
            continue;
        auto *content = up->property("contentItem").value<QQuickItem *>();
        if (!content)
            return;
        const QRectF box = m_target->mapRectToItem(
            content, QRectF(-kViewMargin, -kViewMargin, m_target->width() + 2 * kViewMargin,
                            m_target->height() + 2 * kViewMargin));
        // The content item's y is minus the scroll offset, so negating it gives the view's top
        // edge in content coordinates.
        const qreal shownTop = -content->y();
        const qreal shownBottom = shownTop + up->height();
        qreal shift = 0;
        // Example: with the view at 0..300, a box at 350..420 gives a shift of 120; a box at
        // 50..400, taller than the view, gives min(100, 50) = 50, which keeps its top in view.
        if (box.top() < shownTop)
            shift = box.top() - shownTop;
        else if (box.bottom() > shownBottom)
            shift = std::min(box.bottom() - shownBottom, box.top() - shownTop);
        if (shift == 0)
            return;
        const qreal originY = up->property("originY").toReal();
        // The largest contentY is originY plus however far the content exceeds the view; clamping
        // keeps the scroll within the content.
        const qreal highest = originY + std::max<qreal>(0, up->property("contentHeight").toReal() - up->height());
        const qreal contentY = up->property("contentY").toReal() + shift;
        up->setProperty("contentY", std::clamp(contentY, originY, highest));
        return;
    }
}

} // namespace orvanta
