#pragma once

#include "shared/models/transfer_session.h"

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace orvanta {

class AppProviders;

// The cards of the transfer progress list, one per transfer in the service's order, rebuilt
// with every published list so progress moves after each chunk. Event loop's thread; the
// feeds are not owned and outlive it.
class TransferProgressModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantList cards READ cards NOTIFY cardsChanged)
public:
    explicit TransferProgressModel(QObject *parent = nullptr);
    explicit TransferProgressModel(AppProviders &feeds, QObject *parent = nullptr);

    // One map per transfer: icon ("upload"/"download"), summary ("3 件 ・ 転送中"),
    // percentText, progress, files (a list of maps with name and progress).
    QVariantList cards() const;

    static QVariantMap card(const TransferSession &session);
    static QString statusLabel(TransferStatus status);
    // The overall percentage: clamped to 0..100 and rounded half away from zero, then "%".
    static QString percentText(double progress);

Q_SIGNALS:
    void cardsChanged();

private:
    AppProviders *m_feeds = nullptr;
};

} // namespace orvanta
