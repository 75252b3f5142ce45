/*
 * Installing a message handler on construction routes every Qt log message, through the static
 * current pointer, into lines and categories until destruction puts the previous handler back.
 * While a capture lives, messages are not passed on to that previous handler, so nothing reaches
 * the console.
 */
#pragma once

// Collects debug-log lines while it lives (the services' only log channel).

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace orvanta::test {

class LogCapture {
public:
    LogCapture()
    {
        s_current = this;
        m_previous = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList lines;
    QStringList categories; // the category of each line, in the same order

    bool contains(const QString &start) const
    {
        for (const QString &l : lines) {
            if (l.startsWith(start))
                return true;
        }
        return false;
    }

    // Lines that start with `prefix`.
    QStringList startingWith(const QString &prefix) const
    {
        QStringList found;
        for (const QString &l : lines) {
            if (l.startsWith(prefix))
                found.append(l);
        }
        return found;
    }

private:
    static void handler(QtMsgType, const QMessageLogContext &context, const QString &message)
    {
        // A message that arrives after the destructor has cleared the pointer is dropped.
        if (s_current) {
            s_current->lines.append(message);
            // A null category becomes an empty string, so lines and categories always keep the
            // same length and the same order.
            s_current->categories.append(QString::fromUtf8(context.category ? context.category : ""));
        }
    }
    static inline LogCapture *s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
};

} // namespace orvanta::test
