#include "features/transfer/presentation/transfer_files_model.h"

#include <algorithm>

namespace orvanta {

namespace {
double shownProgress(const TransferFile &file)
{
    return std::clamp(file.progress, 0.0, 1.0);
}
} // namespace

TransferFilesModel::TransferFilesModel(const TransferSession &session, QObject *parent)
    : QAbstractListModel(parent), m_session(session), m_files(session.files)
{
    m_shown.reserve(size_t(m_files.size()));
    for (const TransferFilePtr &file : std::as_const(m_files))
        m_shown.push_back(shownProgress(*file));
}

int TransferFilesModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_files.size());
}

QVariant TransferFilesModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_files.size())
        return {};
    switch (role) {
    case NameRole: return m_files.at(index.row())->fileName;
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
    if (m_session.files.size() < m_files.size()) {
        // Summarised: the rows it no longer lists go, and with them their records.
        const int kept = int(m_session.files.size());
        beginRemoveRows(QModelIndex(), kept, int(m_files.size()) - 1);
        m_files = m_session.files;
        m_shown.resize(size_t(kept));
        m_shown.shrink_to_fit();
        endRemoveRows();
    }
    int first = -1;
    int last = -1;
    for (int i = 0; i < int(m_files.size()); ++i) {
        const double now = shownProgress(*m_files.at(i));
        if (now == m_shown[size_t(i)])
            continue;
        m_shown[size_t(i)] = now;
        if (first < 0)
            first = i;
        last = i;
    }
    if (first >= 0)
        Q_EMIT dataChanged(index(first), index(last), {ProgressRole});
}

} // namespace orvanta
