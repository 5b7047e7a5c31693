#include "abstracthttpsreplyhandler.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <cmath>
#include <limits>

#include "auxkitcore.h"
#include "errorwording.h"
#include "jsonrecord.h"
#include "replyguard.h"

bool integralNumber(const QVariant& value, qint64* number)
{
    switch (int(value.type())) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
        *number = value.toLongLong();
        return true;
    case QMetaType::ULongLong:
        *number = value.toLongLong();
        return value.toULongLong() <= quint64(std::numeric_limits<qint64>::max());
    case QMetaType::Double: {
        const double d = value.toDouble();
        // 2^63 itself is out of range; every double below it in magnitude converts exactly.
        if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) >= 9223372036854775808.0)
            return false;
        *number = qint64(d);
        return true;
    }
    default:
        return false;
    }
}

namespace {

QString tooLargeText()
{
    return AbstractHttpsReplyHandler::tr(
        "Ответ сервера слишком велик, программа его не принимает. Сообщите администратору сервера.");
}

} // namespace

AbstractHttpsReplyHandler::AbstractHttpsReplyHandler(QObject* parent)
    : QObject(parent)
{
    age_.start();
}

AbstractHttpsReplyHandler::~AbstractHttpsReplyHandler() = default;

bool AbstractHttpsReplyHandler::checkReply(QNetworkReply* reply, QByteArray* taken, bool* gzip)
{
    if (!reply) {
        prepareError(NoReplyError, tr("Ответ сервера не получен. Повторите запрос."), QString());
        return false;
    }

    const QString url = reply->url().toString();

    // An HTTP error status counts as a transport failure: whatever body came with it is not
    // the answer the program asked for, so it is not read.
    if (reply->error() != QNetworkReply::NoError) {
        const ReplyGuard* guard = ReplyGuard::of(reply);
        const ReplyGuard::Reason reason = guard ? guard->reason() : ReplyGuard::Reason::None;
        if (reason == ReplyGuard::Reason::TooLarge)
            prepareError(ReplyTooLargeError, tooLargeText(), url);
        else if (reason == ReplyGuard::Reason::Deadline)
            prepareError(
                QNetworkReply::OperationCanceledError, ErrorWording::deadlineText(guard->deadline()), url);
        else
            prepareError(reply->error(), networkErrorText(reply), url);
        return false;
    }

    // Only a 200 carries the answer. The network layer counts neither the rest of 2xx nor a
    // redirect as an error, and it follows no redirect, which must stay so: the credentials
    // would go along to wherever the server points.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && status.toInt() != 200) {
        const int code = status.toInt();
        const QString reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        if (code >= 300 && code < 400) {
            const QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
            QString where = reply->url().resolved(target).toString(QUrl::RemoveUserInfo);
            if (where.size() > 300)
                where = where.left(299) + QChar(0x2026);
            prepareError(RedirectError,
                tr("Сервер не ответил, а перенаправил запрос (код %1): %2. Программа по "
                   "перенаправлениям не переходит. Проверьте адрес и порт сервера.")
                    .arg(code)
                    .arg(target.isEmpty() ? tr("адрес не указан") : tr("по адресу %1").arg(where)),
                url + QStringLiteral(" ") + QString::number(code) + QStringLiteral(" ") + reason.left(200));
        } else {
            prepareError(UnexpectedStatusError,
                tr("Сервер ответил кодом %1 вместо 200; ответ не принят. Повторите запрос; если ошибка "
                   "повторится, сообщите администратору сервера.")
                    .arg(code),
                url + QStringLiteral(" ") + QString::number(code) + QStringLiteral(" ") + reason.left(200));
        }
        return false;
    }

    QByteArray body = ReplyGuard::takeBody(reply);
    // The guard stops a reply as its bytes arrive; this holds for a reply that had none.
    if (body.size() > ReplyGuard::DefaultMaxBytes) {
        prepareError(ReplyTooLargeError, tooLargeText(), url);
        return false;
    }
    // The network layer may end a reply whose connection closed early without an error; a cut
    // body that happens to be whole JSON must not pass for the answer.
    bool lengthKnown = false;
    const qlonglong declared = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&lengthKnown);
    if (lengthKnown && declared > body.size()) {
        prepareError(TruncatedBodyError,
            tr("Ответ сервера пришёл не полностью: получено %1 байт из %2. Повторите запрос.")
                .arg(body.size())
                .arg(declared),
            url);
        return false;
    }
    // The program asks for gzip itself, so the network layer leaves the body as it came.
    *gzip = reply->rawHeader(QByteArrayLiteral("Content-Encoding")).contains("gzip");
    *taken = body;
    return true;
}

bool AbstractHttpsReplyHandler::prepareReply(QNetworkReply* reply)
{
    QByteArray body;
    bool gzip = false;
    if (!checkReply(reply, &body, &gzip)) {
        emit error(errorRecord_);
        return false;
    }
    const QString url = reply->url().toString();
    return takeReading(readBody(body, gzip, jsonOnly_, url), url);
}

AbstractHttpsReplyHandler::BodyReading AbstractHttpsReplyHandler::readBody(
    const QByteArray& taken, bool gzip, bool jsonOnly, const QString& url)
{
    BodyReading reading;
    const auto fail = [&reading](qint32 code, const QString& text, const QString& detail) {
        reading.code = code;
        reading.text = text;
        reading.detail = detail;
        return reading;
    };
    QByteArray body = taken;
    if (gzip) {
        auxkit::GzipStreamWrapper::Status status = auxkit::GzipStreamWrapper::Status::Ok;
        body = auxkit::GzipStreamWrapper::gzuncompress(body, &status, ReplyGuard::DefaultMaxBytes);
        switch (status) {
        case auxkit::GzipStreamWrapper::Status::Ok:
            break;
        case auxkit::GzipStreamWrapper::Status::TooLarge:
            return fail(ReplyTooLargeError, tooLargeText(), url);
        case auxkit::GzipStreamWrapper::Status::Truncated:
            return fail(GzipDecodeError,
                tr("Ответ сервера пришёл не полностью: сжатые данные обрываются. Повторите запрос."), url);
        case auxkit::GzipStreamWrapper::Status::Corrupt:
            return fail(GzipDecodeError,
                tr("Ответ сервера повреждён: сжатые данные не читаются. Повторите запрос; если ошибка "
                   "повторится, сообщите администратору сервера."),
                url);
        }
    }

    // Counted on its bytes first: Qt's own document of millions of tiny properties is large too.
    if (!JsonRecord::mayFit(body))
        return fail(ReplyTooLargeError, tooLargeText(),
            url + QStringLiteral(": more than ") + QString::number(JsonRecord::DefaultMaxEntries)
                + QStringLiteral(" properties"));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        reading.parseError = parseError.errorString();
        return fail(JsonParseError,
            tr("Ответ сервера не читается (%1 в позиции %2). Повторите запрос; если ошибка "
               "повторится, сообщите администратору сервера.")
                .arg(parseError.errorString())
                .arg(parseError.offset),
            url);
    }

    // A document asked for as JSON goes as it is, bounded by the count on its bytes above.
    if (jsonOnly && document.isObject()) {
        const QJsonObject object = document.object();
        if (!object.contains(QStringLiteral("result"))) {
            reading.jsonLoaded = true;
            reading.json = object;
            return reading;
        }
    }

    // Counted as it is built: a reply of millions of tiny properties is refused before it has
    // taken the memory of all of them.
    bool tooLarge = false;
    reading.value = JsonRecord::toVariant(document, &tooLarge);
    if (tooLarge) {
        reading.value = QVariant();
        return fail(ReplyTooLargeError, tooLargeText(),
            url + QStringLiteral(": more than ") + QString::number(JsonRecord::DefaultMaxEntries)
                + QStringLiteral(" properties"));
    }
    // The document read once, here, for everything that takes it after.
    if (document.isObject()) {
        const QJsonValue held = document.object().value(QStringLiteral("document"));
        if (held.isObject() && !document.object().contains(QStringLiteral("result")))
            reading.document = FsDocument(
                held.toObject(), reading.value.toMap().value(QStringLiteral("document")).toMap());
    }
    return reading;
}

bool AbstractHttpsReplyHandler::takeReading(const BodyReading& reading, const QString& url)
{
    if (reading.code != 0) {
        if (!reading.parseError.isEmpty())
            qCritical() << reading.parseError;
        prepareError(reading.code, reading.text, reading.detail);
        emit error(errorRecord_);
        return false;
    }
    if (reading.jsonLoaded) {
        emit jsonLoaded(reading.json);
        return true;
    }
    const QVariant& value = reading.value;
    if (value.type() == QVariant::Map) {
        const QVariantMap map = value.toMap();
        const auto result = map.constFind(QStringLiteral("result"));
        // A top-level "result" marks the server's own error reply, whatever its value. Only a
        // whole number in the server's range is moved up; anything else (text, a fraction, a
        // number past 32 bits) stays as sent rather than pass for some other code.
        if (result != map.constEnd()) {
            errorRecord_ = map;
            qint64 code = 0;
            if (integralNumber(*result, &code) && code >= 0 && code <= qint64(ServerErrorLimit))
                errorRecord_.insert(QStringLiteral("result"), QVariant(uint(code + uint(ServerErrorOffset))));
            emit error(errorRecord_);
            return false;
        }
    }

    document_ = reading.document;
    return prepareData(value, url);
}

void AbstractHttpsReplyHandler::prepareError(qint32 code, const QString& text, const QString& detail)
{
    errorRecord_.insert(QStringLiteral("result"), QVariant(int(code)));
    errorRecord_.insert(QStringLiteral("resultDescription"), QVariant(text));
    qWarning() << code << text << logtab << detail;
}

QString AbstractHttpsReplyHandler::networkErrorText(QNetworkReply* reply) const
{
    // The network layer reports its transfer timeout as a plain "Operation canceled"; nothing in
    // the program aborts a reply, but only call it a timeout once the timeout can have passed
    // (its coarse timer may fire up to 5 % early).
    const int timeout = reply->request().transferTimeout();
    if (reply->error() == QNetworkReply::OperationCanceledError && timeout > 0
        && age_.elapsed() * 10 >= qint64(timeout) * 9)
        return ErrorWording::silenceText(timeout);
    return reply->errorString();
}

HttpsReplyHandler::HttpsReplyHandler(QObject* parent)
    : HttpsReplyHandler(QVariant::Map, parent)
{
}

HttpsReplyHandler::HttpsReplyHandler(const QVariant::Type& type, QObject* parent)
    : AbstractHttpsReplyHandler(parent)
    , expectedType_(type)
{
}

bool HttpsReplyHandler::prepareData(const QVariant& data, const QString& url)
{
    if (data.isValid() && (expectedType_ == QVariant::Invalid || data.type() == expectedType_)) {
        emit dataLoaded(data);
        return true;
    }
    const QString text
        = tr("Сервер прислал ответ не того вида: %1 вместо %2. Сообщите администратору сервера.")
              .arg(QString::fromLatin1(data.typeName()),
                  QString::fromLatin1(QVariant::typeToName(int(expectedType_))));
    prepareError(ResultTypeError, text, url);
    emit error(errorRecord_);
    return false;
}
