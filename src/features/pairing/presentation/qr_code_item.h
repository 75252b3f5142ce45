#pragma once

#include "features/pairing/presentation/qr_matrix.h"

#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace orvanta {

// Draws the QR code of `text` (its UTF-8 bytes): black square modules on white, with a quiet
// margin of `margin` pixels on every side, scaled to the item's size.
class QrCodeItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(qreal margin READ margin WRITE setMargin NOTIFY marginChanged)
    Q_PROPERTY(int moduleCount READ moduleCount NOTIFY textChanged)
public:
    explicit QrCodeItem(QQuickItem *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    qreal margin() const { return m_margin; }
    void setMargin(qreal margin);
    // Modules per side; 0 when there is nothing to draw.
    int moduleCount() const { return m_matrix ? m_matrix->size() : 0; }

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void textChanged();
    void marginChanged();

private:
    QString m_text;
    qreal m_margin = 10;
    std::optional<QrMatrix> m_matrix;
};

} // namespace orvanta
