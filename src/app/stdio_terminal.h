#pragma once

#include "app/terminal.h"

#include <QByteArray>

class QSocketNotifier;

namespace orvanta {

// The process's own terminal: writes to standard output; reads standard input through a
// notifier on the event loop (never blocking it), and only when it is a terminal.
class StdioTerminal : public Terminal {
    Q_OBJECT
public:
    explicit StdioTerminal(QObject *parent = nullptr);

    bool isInteractive() const override { return m_interactive; }
    void write(const QString &text) override;

private:
    void readInput();

    bool m_interactive = false;
    bool m_outputIsTerminal = false;
    QSocketNotifier *m_notifier = nullptr;
    QByteArray m_pending; // bytes of a line not yet ended
};

} // namespace orvanta
