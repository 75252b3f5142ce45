#include "ui/phrase_wrap.h"

#include <QTextBoundaryFinder>

namespace orvanta {

namespace {

bool isHiragana(QChar c)
{
    return c.unicode() >= 0x3041 && c.unicode() <= 0x309F;
}

bool isKanji(QChar c)
{
    return c.script() == QChar::Script_Han;
}

bool isHonorific(QChar c)
{
    return c == u'お' || c == u'ご';
}

bool opensPhrase(QChar c)
{
    return QStringView(u"「『（(［[【〈《").contains(c);
}

bool closesPhrase(QChar c)
{
    return QStringView(u"、。，．！？!?」』）)］]】〉》・:：").contains(c);
}

// Whether a line may break between text[i - 1] and text[i] without splitting a phrase.
bool isPhraseBoundary(const QString &text, qsizetype i)
{
    const QChar before = text.at(i - 1);
    const QChar after = text.at(i);
    if (before.isSpace())
        return !isHiragana(after);
    if (opensPhrase(before))
        return false;
    if (opensPhrase(after))
        return true;
    // A particle stays with the closing bracket before it (「探す」で).
    if (closesPhrase(before))
        return !(isHiragana(after) && QStringView(u"」』）)］]】〉》").contains(before));
    if (!isHiragana(before))
        return false;
    // An honorific お/ご starts the word it belongs to (お待ち, ご利用).
    if (isHonorific(before) && isKanji(after))
        return false;
    if (isHonorific(after) && i + 1 < text.size() && isKanji(text.at(i + 1)))
        return true;
    return !isHiragana(after) && !closesPhrase(after) && after != u'ー';
}

} // namespace

QString PhraseWrap::phrased(const QString &text)
{
    QTextBoundaryFinder lines(QTextBoundaryFinder::Line, text);
    QString shown;
    shown.reserve(text.size() + text.size() / 2);
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (i > 0 && text.at(i - 1) != u'\n') {
            lines.setPosition(i);
            if (lines.isAtBoundary() && !isPhraseBoundary(text, i))
                shown.append(kWordJoiner);
        }
        shown.append(text.at(i));
    }
    return shown;
}

} // namespace orvanta
