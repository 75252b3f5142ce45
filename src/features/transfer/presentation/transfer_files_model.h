#pragma once

#include "shared/models/transfer_session.h"

#include <QAbstractListModel>

#include <vector>

namespace orvanta {

// The files of one transfer as the rows of its card: name and progress. A received file that has
// been saved shows the name it was saved under (which may differ: "a(2).zip" beside an "a.zip"). The rows are the
// session's files as they were when the model was made (a session's file list is fixed until
// the engine summarises the finished transfer, which keeps its first rows only); the shown
// progress changes only through refresh(), which announces the rows whose progress moved, so a
// view redraws the few rows it shows and nothing else, and drops the rows a summary let go.
// The session must outlive the model. Event loop's thread.
class TransferFilesModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { NameRole = Qt::UserRole + 1, ProgressRole };

    explicit TransferFilesModel(const TransferSession &session, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Takes the files' present progress and saved names; one dataChanged over the span of rows
    // that moved.
    void refresh();

    // The name a file's row shows.
    static QString shownName(const TransferFile &file, TransferDirection direction);

private:
    const TransferSession &m_session;
    QList<TransferFilePtr> m_files;
    std::vector<double> m_shown; // progress as last announced, clamped to 0..1
    std::vector<bool> m_savedName; // the row shows a received file's saved name
};

} // namespace orvanta
