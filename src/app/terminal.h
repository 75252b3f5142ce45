#pragma once

#include <QObject>
#include <QString>

namespace orvanta {

// Where the headless front end talks to its user: text out (flushed at once) and the lines
// the user types. Tests feed it by hand.
class Terminal : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~Terminal() override = default;

    // True when someone can answer: standard input is a terminal.
    virtual bool isInteractive() const = 0;
    // Writes the text as it is and flushes it.
    virtual void write(const QString &text) = 0;

Q_SIGNALS:
    // One line the user entered, without its line end.
    void lineEntered(const QString &line);
};

} // namespace orvanta
