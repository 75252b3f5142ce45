/*
 * Shows the files of one transfer as list rows, each with a name and a progress value. The row
 * list is a snapshot of the session's file pointers. Beside it sit two parallel caches, filled in
 * the constructor and updated only by refresh(): the clamped progress and whether the row shows a
 * saved name. data() takes the name from the live file record but the progress from the cache, so
 * a view sees progress move only once refresh() announces it. refresh() first drops trailing rows
 * when the session lists fewer files. It then compares each row with its cache and emits one
 * dataChanged over the span of rows that differ.
 */
#include "features/transfer/presentation/transfer_files_model.h"

#include <QFileInfo>

#include <algorithm>

namespace orvanta {

namespace {
double shownProgress(const TransferFile &file)
{
    // The cache holds clamped values, so progress moving between values above 1, say 1.2 to 1.5,
    // counts as no change and is not announced.
    return std::clamp(file.progress, 0.0, 1.0);
}

// Only a completed received file with a non-empty local path qualifies; such a row switches from
// the offered name to the name on disk.
bool showsSavedName(const TransferFile &file, TransferDirection direction)
{
    // The engine sets a received file's path when it has been saved under its final name.
    return direction == TransferDirection::receive && file.status == TransferStatus::completed && file.localPath
        && !file.localPath->isEmpty();
}
} // namespace

QString TransferFilesModel::shownName(const TransferFile &file, TransferDirection direction)
{
    if (!showsSavedName(file, direction))
        return file.fileName;
    // The last path component, e.g. "Downloads/a(2).zip" gives "a(2).zip"; a path ending in a
    // separator gives an empty name, which falls back to the offered one.
    const QString saved = QFileInfo(*file.localPath).fileName();
    return saved.isEmpty() ? file.fileName : saved;
}

TransferFilesModel::TransferFilesModel(const TransferSession &session, QObject *parent)
    : QAbstractListModel(parent), m_session(session), m_files(session.files)
{
    // Both caches are indexed in parallel with m_files: entry i of each belongs to file i, and
    // every later step relies on the three having equal length.
    m_shown.reserve(size_t(m_files.size()));
    m_savedName.reserve(size_t(m_files.size()));
    for (const TransferFilePtr &file : std::as_const(m_files)) {
        m_shown.push_back(shownProgress(*file));
        m_savedName.push_back(showsSavedName(*file, session.direction));
    }
}

int TransferFilesModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_files.size());
}

QVariant TransferFilesModel::data(const QModelIndex &index, int role) const
{
    // The size check also covers an index a view made before rows were removed.
    if (!index.isValid() || index.row() >= m_files.size())
        return {};
    switch (role) {
    case NameRole: return shownName(*m_files.at(index.row()), m_session.direction);
    // Read from the cache, not the live file, so the value matches what refresh() last announced.
    case ProgressRole: return m_shown[size_t(index.row())];
    default: return {};
    }
}

QHash<int, QByteArray> TransferFilesModel::roleNames() const
{
    return {{NameRole, "name"}, {ProgressRole, "progress"}};
}

void TransferFilesModel::refresh()
{
    // A summarised session keeps its first files, so a shorter list means the rows from `kept`
    // onward go, e.g. 10 files down to 3 removes rows 3 to 9.
    if (m_session.files.size() < m_files.size()) {
        // Summarised: the rows it no longer lists go, and with them their records.
        const int kept = int(m_session.files.size());
        beginRemoveRows(QModelIndex(), kept, int(m_files.size()) - 1);
        // The pointer list is swapped between begin and endRemoveRows, so rowCount agrees with the
        // removal as it is announced.
        m_files = m_session.files;
        m_shown.resize(size_t(kept));
        m_shown.shrink_to_fit();
        m_savedName.resize(size_t(kept));
        m_savedName.shrink_to_fit();
        endRemoveRows();
    }
    int first = -1;
    int last = -1;
    bool renamed = false;
    for (int i = 0; i < int(m_files.size()); ++i) {
        const TransferFile &file = *m_files.at(i);
        const double now = shownProgress(file);
        const bool saved = showsSavedName(file, m_session.direction);
        // Exact comparison works because the cache holds the very value shownProgress returned at
        // the last refresh.
        if (now == m_shown[size_t(i)] && saved == m_savedName[size_t(i)])
            continue;
        // Once any row's saved-name state flips, NameRole joins the announced roles for the whole
        // span.
        renamed = renamed || saved != m_savedName[size_t(i)];
        m_shown[size_t(i)] = now;
        m_savedName[size_t(i)] = saved;
        if (first < 0)
            first = i;
        last = i;
    }
    // One signal covers first to last, including unchanged rows between, e.g. rows 2 and 7 moved
    // gives one dataChanged over 2..7.
    if (first >= 0)
        Q_EMIT dataChanged(index(first), index(last), renamed ? QList<int>{ProgressRole, NameRole} : QList<int>{ProgressRole});
}

} // namespace orvanta
