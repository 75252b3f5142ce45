/*
 * Draws a QR symbol in a Qt Quick item. Setting the text encodes it into a module matrix once, and
 * each repaint only walks that matrix. Each paint fills the whole item white, then draws the dark
 * modules in a square centred in the item and inset by the margin on its shorter side.
 */
#include "features/pairing/presentation/qr_code_item.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace orvanta {

QrCodeItem::QrCodeItem(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    // With antialiasing off, the black modules keep hard edges against the white.
    setAntialiasing(false);
}

void QrCodeItem::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    // An empty or unencodable text leaves no matrix, so paint draws only the white background and
    // moduleCount reads 0.
    m_matrix = QrMatrix::encode(text.toUtf8());
    Q_EMIT textChanged();
    update();
}

void QrCodeItem::setMargin(qreal margin)
{
    if (qFuzzyCompare(margin, m_margin))
        return;
    m_margin = margin;
    Q_EMIT marginChanged();
    update();
}

void QrCodeItem::paint(QPainter *painter)
{
    const QRectF all(0, 0, width(), height());
    painter->fillRect(all, Qt::white);
    if (!m_matrix)
        return;
    // For example, a 200 by 150 item with margin 10 gives side 130; with 25 modules each is 5.2
    // pixels, left is 35 and top is 10.
    const qreal side = std::min(width(), height()) - 2 * m_margin;
    if (side <= 0)
        return;
    const int n = m_matrix->size();
    const qreal module = side / n;
    const qreal left = (width() - side) / 2;
    const qreal top = (height() - side) / 2;
    painter->setPen(Qt::NoPen);
    painter->setBrush(Qt::black);
    // Module edges are rounded to whole pixels so that neighbours meet without seams.
    for (int row = 0; row < n; ++row) {
        for (int column = 0; column < n; ++column) {
            if (!m_matrix->isDark(row, column))
                continue;
            const qreal x0 = std::round(left + column * module);
            const qreal y0 = std::round(top + row * module);
            const qreal x1 = std::round(left + (column + 1) * module);
            const qreal y1 = std::round(top + (row + 1) * module);
            painter->drawRect(QRectF(x0, y0, x1 - x0, y1 - y0));
        }
    }
}

} // namespace orvanta
