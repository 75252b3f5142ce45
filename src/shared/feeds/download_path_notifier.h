#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

namespace orvanta {

class LocalDbService;

// `downloadPathProvider`: the setting "download_path"; the empty text means the default folder.
// The store must outlive it; event loop thread only.
class DownloadPathNotifier : public QObject {
    Q_OBJECT
public:
    explicit DownloadPathNotifier(LocalDbService &db, QObject *parent = nullptr);
    QString value() const { return m_value; }
    QCoro::Task<void> setPath(QString path);
    QCoro::Task<void> reset();
Q_SIGNALS:
    void changed(const QString &value);

private:
    LocalDbService &m_db;
    QString m_value;
};

} // namespace orvanta
