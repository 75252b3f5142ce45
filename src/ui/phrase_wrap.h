#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace orvanta {

// Line breaks between phrases of Japanese text. Qt wraps Japanese after any character, which
// leaves single characters alone on a line ("見つかりませ" / "ん"); `phrased` returns the text
// with a word joiner (U+2060) at every break opportunity that is not between two phrases, so a
// wrapping label breaks only there (and anywhere only when one phrase is wider than the line).
// A phrase ends after a run of hiragana (the particle or verb ending) before any other letter,
// at a space unless hiragana follows, after punctuation and closing brackets, before opening
// brackets, and before an honorific お/ご that starts a word. For display only: texts that are
// stored or sent stay as they are.
class PhraseWrap : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;

    static constexpr QChar kWordJoiner = QChar(0x2060);

    Q_INVOKABLE static QString phrased(const QString &text);
};

} // namespace orvanta
