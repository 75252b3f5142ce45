#pragma once

// In-memory clipboard for tests: holds text or PNG bytes, counts reads and writes, and can be
// told to fail its reads.

#include "shared/platform/system_clipboard.h"
#include "shared/services/errors.h"

#include <QStringList>

#include <functional>

namespace orvanta::test {

class FakeSystemClipboard : public SystemClipboard {
    Q_OBJECT
public:
    using SystemClipboard::SystemClipboard;

    // What a copy in another program would do (no write counted).
    void setText(const std::optional<QString> &text)
    {
        secret = false;
        m_text = text;
        m_png.reset();
        ++m_changeCount;
    }
    void setPng(const std::optional<QByteArray> &png)
    {
        secret = false;
        m_png = png;
        m_text.reset();
        ++m_changeCount;
    }
    // Both at once (a program that offers text and an image).
    void setTextAndPng(const QString &text, const QByteArray &png)
    {
        secret = false;
        m_text = text;
        m_png = png;
        ++m_changeCount;
    }
    // Changes the content without telling anyone (a platform without change reports).
    void setPngSilently(const QByteArray &png) { m_png = png; }
    void setTextSilently(const QString &text) { m_text = text; }
    // The platform's late report of a change made silently.
    void reportChange() { ++m_changeCount; }

    std::optional<QString> text() const { return m_text; }
    std::optional<QByteArray> png() const { return m_png; }

    // Whether the content carries a password manager's mark (kept until the next change).
    bool secret = false;
    // Changes the content to a marked copy of a password manager.
    void setSecretText(const QString &text)
    {
        setText(text);
        secret = true;
    }

    // Runs once a text read has taken the content (another program copying meanwhile).
    std::function<void()> afterTextRead;
    bool failTextReads = false;
    bool failImageReads = false;
    bool failTextWrites = false;
    bool reportChanges = true;
    // How far the clipboard reaches on the desktop this fake stands for.
    ClipboardAccess reach = ClipboardAccess::background;
    int textReads = 0;
    int imageReads = 0;
    QStringList textWrites;
    QList<QByteArray> imageWrites;

    QCoro::Task<std::optional<QString>> readText() override
    {
        ++textReads;
        if (failTextReads)
            throw Error(QStringLiteral("text read refused"));
        // A copy: QCoro 0.8 moves from an lvalue given to co_return.
        std::optional<QString> text(m_text);
        if (afterTextRead)
            afterTextRead();
        co_return text;
    }
    QCoro::Task<std::optional<QByteArray>> readImagePng() override
    {
        ++imageReads;
        if (failImageReads)
            throw Error(QStringLiteral("image read refused"));
        co_return std::optional<QByteArray>(m_png);
    }
    QCoro::Task<void> writeText(QString text) override
    {
        if (failTextWrites)
            throw Error(QStringLiteral("text write refused"));
        textWrites.append(text);
        setText(text);
        co_return;
    }
    void writeImagePng(const QByteArray &png) override
    {
        if (!png.startsWith("\x89PNG\r\n\x1a\n"))
            throw Error(QStringLiteral("the data is not a PNG image"));
        imageWrites.append(png);
        setPng(png);
    }
    QCoro::Task<bool> holdsSecret() override { co_return secret; }
    bool reportsChanges() const override { return reportChanges; }
    quint64 changeCount() const override { return m_changeCount; }
    ClipboardAccess access() const override { return reach; }
    QString backendName() const override { return QStringLiteral("fake"); }

private:
    std::optional<QString> m_text;
    std::optional<QByteArray> m_png;
    quint64 m_changeCount = 0;
};

} // namespace orvanta::test
