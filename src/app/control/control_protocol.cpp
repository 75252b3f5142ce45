/*
 * Converts control lines between JSON text and the request and answer structs. The running copy
 * reads a line with parseControlRequest, which gives either a ControlRequest or an error carrying
 * the id to answer with, and writes replies with encodeControlProgress and encodeControlAnswer.
 * The client side is the mirror image: encodeControlRequest sends a request and parseControlReply
 * reads each line that comes back. Every encoded line is built on header(), which holds the
 * version and id, and is closed by line(), which adds the single "\n" that frames it on the
 * socket.
 */
#include "app/control/control_protocol.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace orvanta {

namespace {

QJsonObject header(const QJsonValue &id)
{
    // The version and the id are inserted first, so every kind of line carries them whatever else
    // follows.
    return QJsonObject{{QStringLiteral("v"), control::kVersion}, {QStringLiteral("id"), id}};
}

QByteArray line(const QJsonObject &object)
{
    // The compact form never contains a raw line break, so the added "\n" is the only one in the
    // line and can frame it.
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

// An id is an integral JSON number.
bool readId(const QJsonValue &value, qint64 *id)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    // A fractional number fails the round trip: 3.5 becomes 3, and 3.0 != 3.5, so the id is
    // refused.
    if (number != double(qint64(number)))
        return false;
    *id = qint64(number);
    return true;
}

} // namespace

std::variant<ControlRequest, ControlRequestError> parseControlRequest(const QByteArray &text)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
    // A valid JSON array or number fails here as well as text that does not parse, and the error
    // id is null because nothing could be read.
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return ControlRequestError{QJsonValue::Null, QString::fromLatin1(control::kBadJson),
                                   QStringLiteral("the request is not a JSON object")};
    const QJsonObject object = document.object();
    ControlRequest request;
    if (!readId(object.value(QStringLiteral("id")), &request.id))
        return ControlRequestError{QJsonValue::Null, QString::fromLatin1(control::kBadJson),
                                   QStringLiteral("the request has no numeric id")};
    // Once the id has been read, every later error echoes it back, as a double because JSON
    // numbers are doubles.
    const QJsonValue id = double(request.id);
    const QJsonValue version = object.value(QStringLiteral("v"));
    // The version must be a JSON number equal to kVersion: a string such as "1" or a missing "v"
    // is refused with bad_version.
    if (!version.isDouble() || version.toDouble() != control::kVersion)
        return ControlRequestError{id, QString::fromLatin1(control::kBadVersion),
                                   QStringLiteral("protocol version %1 is not spoken here (this copy speaks %2)")
                                       .arg(version.toVariant().toString())
                                       .arg(control::kVersion)};
    const QJsonValue cmd = object.value(QStringLiteral("cmd"));
    const QJsonValue args = object.value(QStringLiteral("args"));
    // An "args" member that is left out is accepted, and toObject below then yields an empty
    // object; present but not an object is refused.
    if (!cmd.isString() || !(args.isObject() || args.isUndefined()))
        return ControlRequestError{id, QString::fromLatin1(control::kBadJson),
                                   QStringLiteral("the request needs a text \"cmd\" and an object \"args\"")};
    request.cmd = cmd.toString();
    request.args = args.toObject();
    return request;
}

QByteArray encodeControlRequest(const ControlRequest &request)
{
    QJsonObject object = header(double(request.id));
    object.insert(QStringLiteral("cmd"), request.cmd);
    object.insert(QStringLiteral("args"), request.args);
    return line(object);
}

QByteArray encodeControlProgress(qint64 id, const QJsonObject &progress)
{
    QJsonObject object = header(double(id));
    object.insert(QStringLiteral("progress"), progress);
    return line(object);
}

QByteArray encodeControlAnswer(const QJsonValue &id, const ControlAnswer &answer)
{
    QJsonObject object = header(id);
    object.insert(QStringLiteral("ok"), answer.ok);
    if (answer.ok) {
        object.insert(QStringLiteral("result"), answer.result);
    } else {
        // The details are copied first, so a detail member named "code" or "message" is
        // overwritten by the real code and message.
        QJsonObject error = answer.details;
        error.insert(QStringLiteral("code"), answer.code);
        error.insert(QStringLiteral("message"), answer.message);
        object.insert(QStringLiteral("error"), error);
    }
    return line(object);
}

std::variant<ControlReplyLine, ControlRequestError> parseControlReply(const QByteArray &text)
{
    // Parse errors are not inspected: text that does not parse, or is not an object, yields an
    // empty object here and is rejected by the isObject check below.
    const QJsonDocument document = QJsonDocument::fromJson(text);
    const QJsonObject object = document.object();
    ControlReplyLine reply;
    // "id": null comes with an error about a request that could not be read (one too long).
    const QJsonValue id = object.value(QStringLiteral("id"));
    // A null id is accepted only together with "ok": false, as in a too_long or busy answer;
    // reply.id then stays 0.
    const bool unreadRequest = id.isNull() && object.value(QStringLiteral("ok")) == QJsonValue(false);
    if (!document.isObject() || !(unreadRequest || readId(id, &reply.id)))
        return ControlRequestError{QJsonValue::Null, QString::fromLatin1(control::kBadJson),
                                   QStringLiteral("the running copy sent a line that is not an answer")};
    // Progress is checked before "ok", so a progress line leaves final false and its answer
    // default.
    if (object.contains(QStringLiteral("progress"))) {
        reply.progress = object.value(QStringLiteral("progress")).toObject();
        return reply;
    }
    reply.final = true;
    // A missing "ok" reads as false, which leads to the failure branch with empty code and
    // message.
    if (object.value(QStringLiteral("ok")).toBool()) {
        reply.answer = ControlAnswer::success(object.value(QStringLiteral("result")).toObject());
    } else {
        QJsonObject error = object.value(QStringLiteral("error")).toObject();
        // take removes code and message, so whatever remains of the error object becomes the
        // details, the reverse of encodeControlAnswer.
        const QString code = error.take(QStringLiteral("code")).toString();
        const QString message = error.take(QStringLiteral("message")).toString();
        reply.answer = ControlAnswer::failure(code, message, error);
    }
    return reply;
}

} // namespace orvanta
