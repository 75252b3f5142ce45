/*
 * Runs the folder dialog as a detached coroutine, with m_open set so that further open() calls do
 * nothing until it ends, then emits chosen() with the first path picked.
 */
#include "ui/folder_choice.h"
#include "shared/services/log.h"

#include "shared/platform/file_chooser.h"
#include "shared/services/async.h"

#include <QPointer>

namespace orvanta {

FolderChoice::FolderChoice(FileChooser *chooser, QObject *parent) : QObject(parent), m_chooser(chooser) {}

void FolderChoice::open(const QString &title)
{
    if (!m_chooser || m_open)
        return;
    m_open = true;
    spawn([](QPointer<FolderChoice> self, FileChooser *chooser, QString title) -> QCoro::Task<void> {
        QStringList chosen;
        try {
            chosen = co_await chooser->chooseFolders(title, false);
        } catch (const std::exception &e) {
            logFailure(lcUi(), "フォルダを選択できませんでした: ", e);
        }
        // The screen may close while the dialog is up; the QPointer is null then and the result is
        // dropped.
        if (!self)
            co_return;
        self->m_open = false;
        if (!chosen.isEmpty() && !chosen.first().isEmpty())
            Q_EMIT self->chosen(chosen.first());
    }(this, m_chooser, title));
}

} // namespace orvanta
