#pragma once

// The control protocol between `orvanta <command>` and the running copy: one JSON object per
// line over a local socket. A request is {"v":1,"id":N,"cmd":"…","args":{…}}; the running copy
// answers with the same id: any number of progress lines {"v":1,"id":N,"progress":{…}} for long
// commands, then one final line, {"v":1,"id":N,"ok":true,"result":{…}} or
// {"v":1,"id":N,"ok":false,"error":{"code":"…","message":"…",…}}. A request that cannot be read
// gets an error answer with "id": null when its id cannot be read either.

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <variant>

namespace orvanta {

namespace control {
inline constexpr int kVersion = 1;
// The longest request line the running copy reads; a longer one closes that client. Above what
// a command line can carry (a few thousand paths fit many times over), still bounded: the
// socket is local and this user's only.
inline constexpr qsizetype kMaxLineBytes = 4 * 1024 * 1024;

// Error codes of a final answer.
inline constexpr char kBadJson[] = "bad_json";
inline constexpr char kBadVersion[] = "bad_version";
inline constexpr char kUnknownCommand[] = "unknown_command";
inline constexpr char kTooLong[] = "too_long";
inline constexpr char kBusy[] = "busy";
inline constexpr char kBadArgs[] = "bad_args";
inline constexpr char kUnknownDevice[] = "unknown_device";
inline constexpr char kAmbiguousDevice[] = "ambiguous_device";
inline constexpr char kFailed[] = "failed";
inline constexpr char kNoWindow[] = "no_window";
} // namespace control

struct ControlRequest {
    qint64 id = 0;
    QString cmd;
    QJsonObject args;
};

// A request that could not be read: the answer's id (null when unreadable), code and text.
struct ControlRequestError {
    QJsonValue id;
    QString code;
    QString message;
};

// The final answer of one request.
struct ControlAnswer {
    bool ok = true;
    QJsonObject result;
    QString code;
    QString message;
    QJsonObject details; // further members of the error object (e.g. "candidates")

    static ControlAnswer success(QJsonObject result = {}) { return ControlAnswer{true, std::move(result), {}, {}, {}}; }
    static ControlAnswer failure(QString code, QString message, QJsonObject details = {})
    {
        return ControlAnswer{false, {}, std::move(code), std::move(message), std::move(details)};
    }
};

// One line, without its line break.
std::variant<ControlRequest, ControlRequestError> parseControlRequest(const QByteArray &line);

// Each answer is one line, ending in "\n".
QByteArray encodeControlRequest(const ControlRequest &request);
QByteArray encodeControlProgress(qint64 id, const QJsonObject &progress);
QByteArray encodeControlAnswer(const QJsonValue &id, const ControlAnswer &answer);

// A line the running copy sent, as the client reads it.
struct ControlReplyLine {
    qint64 id = 0; // 0 for an error about a request whose id could not be read ("id": null)
    bool final = false;
    QJsonObject progress; // a progress line
    ControlAnswer answer; // the final line
};
// A line that is not an answer object gives an error with code bad_json.
std::variant<ControlReplyLine, ControlRequestError> parseControlReply(const QByteArray &line);

} // namespace orvanta
