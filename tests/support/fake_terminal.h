#pragma once

// A terminal for tests: collects what is written (and the echo of typed lines) and lets the
// test type lines.

#include "app/terminal.h"

#include <QStringList>

namespace orvanta::test {

class FakeTerminal : public Terminal {
    Q_OBJECT
public:
    using Terminal::Terminal;

    bool isInteractive() const override { return interactive; }
    void write(const QString &text) override { output += text; }

    // The line as a terminal echoes it, then handed over.
    void type(const QString &line)
    {
        output += line + QLatin1Char('\n');
        Q_EMIT lineEntered(line);
    }
    // The complete lines written so far.
    QStringList lines() const
    {
        QStringList all = output.split(QLatin1Char('\n'));
        all.removeLast(); // the part after the last line feed (a prompt, or nothing)
        return all;
    }
    // The lines that begin with `prefix`.
    QStringList linesStartingWith(const QString &prefix) const
    {
        QStringList found;
        for (const QString &line : lines()) {
            if (line.startsWith(prefix))
                found.append(line);
        }
        return found;
    }

    bool interactive = true;
    QString output;
};

} // namespace orvanta::test
