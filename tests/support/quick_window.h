#pragma once

// Looking into a running Qt Quick window from a test: shown popups, items by type.

#include <QQuickItem>
#include <QQuickWindow>

#include <functional>

namespace orvanta::test {

// Whether any popup (dialog, menu, tooltip) under the window's content is shown. Walks object
// children and child items both: the rows of a list are not object children of the list.
inline bool anyPopupShown(QQuickWindow *window)
{
    bool shown = false;
    std::function<void(QObject *)> walk = [&](QObject *object) {
        if (object->inherits("QQuickPopup") && object->property("visible").toBool())
            shown = true;
        for (QObject *child : object->children())
            walk(child);
        if (auto *item = qobject_cast<QQuickItem *>(object)) {
            for (QQuickItem *child : item->childItems()) {
                if (child->parent() != item)
                    walk(child);
            }
        }
    };
    walk(window->contentItem());
    return shown;
}

// The first object of type T in an item tree (children of each item, then its child items).
template<typename T>
T *findInTree(QQuickItem *item)
{
    if (!item)
        return nullptr;
    if (T *found = item->findChild<T *>(QString(), Qt::FindDirectChildrenOnly))
        return found;
    for (QQuickItem *child : item->childItems()) {
        if (T *found = findInTree<T>(child))
            return found;
    }
    return nullptr;
}

} // namespace orvanta::test
