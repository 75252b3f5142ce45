#pragma once

#include "shared/models/clipboard_change.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <optional>

class QTimer;

namespace orvanta {

class SystemClipboard;

struct ClipboardWatcherOptions {
    std::chrono::milliseconds pollInterval{500};
    // Skip re-reading an image while the platform reports the clipboard unchanged since the
    // last read (only where the platform reports every change).
    bool skipUnchangedImage = true;
};

// Notices what the user copies on this device: polls the system clipboard, classifies new
// content as text, link or image, and publishes it on `changes`. Does not own the clipboard.
// Lives on the event loop's thread; polling lasts from start() until the watcher is destroyed.
class ClipboardWatcher : public QObject {
    Q_OBJECT
public:
    explicit ClipboardWatcher(SystemClipboard &clipboard, ClipboardWatcherOptions options = {},
                              QObject *parent = nullptr);

    // Starts the poll timer (first poll one interval from now) and, from now on, polls at once
    // whenever the clipboard reports a change. Later calls do nothing.
    void start();
    bool isStarted() const { return m_timer != nullptr; }

    // One poll. The timer starts these; the return to the foreground runs one and waits.
    QCoro::Task<void> poll();

    // The last text reported or written to the clipboard by another clipboard part.
    std::optional<QString> lastText() const { return m_lastText; }
    // What another part has just written (or is about to send); also makes the next picture,
    // even the last one seen, a new copy.
    void setLastText(const QString &text);
    // Records PNG bytes another clipboard part has just written, so that the next poll finds
    // the image already seen and does not report it.
    void setLastImage(const QByteArray &png);

    // The clipboard this watcher reads (parts that write to it tell the watcher afterwards).
    SystemClipboard &clipboard() const { return m_clipboard; }

    // "url" when the trimmed copy of `text` is a single web link, else "text".
    static QString classifyText(const QString &text);

Q_SIGNALS:
    // The `changes` channel; each change is emitted from the event loop after the poll step
    // that published it.
    void changes(const orvanta::ClipboardChange &change);

private:
    void publish(ClipboardChange change);
    enum class Secrecy { ordinary, marked, changedMeanwhile };
    // Whether content just read is a password manager's marked copy, given the change count
    // and the mark seen before the read.
    QCoro::Task<Secrecy> secrecy(quint64 countBefore, bool markedBefore);
    // Whether a copy withheld at `withheldAt` is looked at again by a poll that began at
    // `countBefore` (the platform has reported a change since).
    bool rejudged(const std::optional<quint64> &withheldAt, quint64 countBefore) const;
    void forgetImage();
    // The image part of a poll (steps after the text was found unchanged or unreadable).
    QCoro::Task<void> pollImage(quint64 countBefore, bool markedBefore, quint64 writtenBefore);

    SystemClipboard &m_clipboard;
    ClipboardWatcherOptions m_options;
    QTimer *m_timer = nullptr;
    std::optional<QString> m_lastText;
    std::optional<size_t> m_lastImageHash;
    // Counts setLastText/setLastImage: content written here (a peer's copy). A poll during which
    // it moved read what the clipboard held before that write, and publishes nothing from it;
    // the platform may report the write only later, so the change count cannot tell.
    quint64 m_written = 0;
    // Where the platform reports changes: its change count when content was last written here.
    // Until the count moves on, the write may not have reached the clipboard yet and a read
    // gives what was there before it, so polls publish nothing.
    std::optional<quint64> m_writtenAtCount;
    void noteWrite();
    // The change count at which the latest text (image) was withheld as a marked copy. The
    // platform may report a change only after a read that saw the old owner's marks with the
    // new owner's content; a withheld copy is judged again once the count has moved on.
    std::optional<quint64> m_textWithheldAt;
    std::optional<quint64> m_imageWithheldAt;
    // What the latest image read found (a fingerprint, or none for no image) and the
    // platform's change count before that read.
    struct ImageReading {
        quint64 changeCount = 0;
        std::optional<size_t> fingerprint;
    };
    std::optional<ImageReading> m_lastImageReading;
};

} // namespace orvanta
