#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace orvanta {

// Makes one clickable control usable from the keyboard (FocusRing.qml holds one for its control):
// Enter and Return click the control on the key's press, the way Space does (the controls answer
// only Space), and when Tab or Backtab moves the focus onto it, the nearest enclosing Flickable
// scrolls it into view. Watches `target` through an event filter; owns nothing.
class KeyboardAccess : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem *target READ target WRITE setTarget NOTIFY targetChanged)
public:
    explicit KeyboardAccess(QObject *parent = nullptr);

    QQuickItem *target() const { return m_target; }
    void setTarget(QQuickItem *target);

Q_SIGNALS:
    void targetChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void bringIntoView();

    QPointer<QQuickItem> m_target;
};

} // namespace orvanta
