#pragma once

#include <QElapsedTimer>
#include <QJsonObject>
#include <QMetaType>
#include <QObject>
#include <QVariant>
#include <QVariantMap>

#include "fsdocument.h"
#include "fsrequest.h"

class QNetworkReply;

// Codes written into an error record's "result". Small values are the network layer's own
// (QNetworkReply::NetworkError); 0x5F000000 and up come from local reply handling; a server's
// own code is moved up by ServerErrorOffset so the three sources never overlap.
enum HttpErrorCode : qint32 {
    ResultTypeError = -1,
    NoReplyError = 0x5F000000,
    JsonParseError = 0x5F000001,
    // The gzip body would inflate past the support library's bound and was refused.
    ReplyTooLargeError = 0x5F000002,
    // The body says it is gzip but does not inflate (damaged or cut short).
    GzipDecodeError = 0x5F000003,
    // Fewer body bytes arrived than the reply's Content-Length announced.
    TruncatedBodyError = 0x5F000004,
    // The user cancelled the request before its answer came.
    RequestCanceledError = 0x5F000005,
    // An HTTP status other than 200 that the network layer does not count as an error (1xx, 2xx).
    UnexpectedStatusError = 0x5F000006,
    // A 3xx reply: redirects are not followed, since the credentials would go along.
    RedirectError = 0x5F000007,
    // Highest server code that still gets moved up by ServerErrorOffset.
    ServerErrorLimit = 0x5EFFFFFF,
    ServerErrorOffset = 0x7F000000,
};

// Turns one finished reply into either a value (dataLoaded in the subclass) or an error
// record, checking it in a fixed order: transport, gzip, JSON, server "result", value type.
class AbstractHttpsReplyHandler : public QObject {
    Q_OBJECT
public:
    explicit AbstractHttpsReplyHandler(QObject* parent = nullptr);
    ~AbstractHttpsReplyHandler() override;

    // What a reply's body says (inflated, parsed, bounded, made into the record and, where it
    // holds one, the document), read by a pure function that may run on any thread.
    struct BodyReading {
        qint32 code = 0; // 0 where it was read; else the error's, with its text and detail
        QString text;
        QString detail;
        QString parseError; // what Qt's parser said, for the log
        bool jsonLoaded = false; // a document asked for as JSON: json holds the reply
        QJsonObject json;
        QVariant value;
        FsDocument document; // the object under "document", where the reply has one
    };
    static BodyReading readBody(const QByteArray& body, bool gzip, bool jsonOnly, const QString& url);

    // True when the reply gave a usable value, false when error() has been emitted.
    virtual bool prepareReply(QNetworkReply* reply);
    // prepareReply() in two steps, for a body read away from this object's thread: the reply's
    // transport, status and length checked (false with errorRecord() made, for the caller to
    // emit), its body and whether it is gzip taken; then what readBody() found told.
    bool checkReply(QNetworkReply* reply, QByteArray* body, bool* gzip);
    bool takeReading(const BodyReading& reading, const QString& url);
    bool jsonOnly() const { return jsonOnly_; }
    // The document the last reply held, as readBody() made it.
    FsDocument document() const { return document_; }
    virtual bool prepareData(const QVariant& data, const QString& url) = 0;

    void prepareError(qint32 code, const QString& text, const QString& detail);
    // The record of the last error, as error() carried it.
    QVariantMap errorRecord() const { return errorRecord_; }
    // The request whose reply this handler reads, as it went out; every outcome carries it.
    FsRequest request() const { return request_; }
    void setRequest(const FsRequest& request) { request_ = request; }
    // A reply that is a JSON object without a top-level "result" comes as jsonLoaded(), parsed
    // and nothing more, instead of going on to prepareData(); any other goes the usual way.
    void setJsonOnly(bool on) { jsonOnly_ = on; }

signals:
    void error(QVariantMap err);
    void jsonLoaded(QJsonObject object);

protected:
    QVariantMap errorRecord_;

private:
    QString networkErrorText(QNetworkReply* reply) const;

    // Started with the request; tells the transfer timeout apart from any other abort.
    QElapsedTimer age_;
    FsRequest request_;
    FsDocument document_;
    bool jsonOnly_ = false;
};

class HttpsReplyHandler : public AbstractHttpsReplyHandler {
    Q_OBJECT
public:
    explicit HttpsReplyHandler(QObject* parent = nullptr);
    HttpsReplyHandler(const QVariant::Type& type, QObject* parent);

    QVariant::Type expectedType() const { return expectedType_; }
    void setExpectedType(const QVariant::Type& type) { expectedType_ = type; }

    bool prepareData(const QVariant& data, const QString& url) override;

signals:
    void dataLoaded(QVariant data);

private:
    QVariant::Type expectedType_;
};

// A JSON number that is a whole number within 64 bits, as the server's codes must be; false for
// any other value (text, null, a fraction, 1e300), which is then shown as it came.
bool integralNumber(const QVariant& value, qint64* number);

Q_DECLARE_METATYPE(HttpErrorCode)
