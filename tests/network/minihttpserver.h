#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>

// One HTTP request as it arrived on the wire.
struct RecordedRequest {
    QByteArray raw;
    QByteArray method;
    QByteArray target;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    QByteArray path() const;
    // Query items as sent, in their order, fully decoded: "key=value".
    QStringList queryItems() const;
    bool hasHeader(const QByteArray& name) const;
    QByteArray header(const QByteArray& name) const;
};

// A loopback HTTP server that records every request and answers each with what the responder
// returns for it; an empty answer leaves the connection open and silent. Replies wait until
// holdUntil requests are pending, so a test can prove that requests were in flight together.
class MiniHttpServer : public QTcpServer {
    Q_OBJECT
public:
    using Responder = std::function<QByteArray(const RecordedRequest&)>;

    explicit MiniHttpServer(Responder responder = {}, QObject* parent = nullptr);

    void setResponder(Responder responder) { responder_ = std::move(responder); }
    void setHoldUntil(int count) { holdUntil_ = count; }

    QList<RecordedRequest> requests;

    // A complete reply: status line, Content-Length, Connection: close, the extra header lines.
    static QByteArray reply(int status, const QByteArray& reason, const QByteArray& body,
        const QList<QByteArray>& extraHeaders = {});
    static QByteArray okJson(const QByteArray& body) { return reply(200, "OK", body); }

signals:
    void requestReceived();

protected:
    void incomingConnection(qintptr descriptor) override;
    // TLS servers override this to wrap the connection before it is used.
    virtual QTcpSocket* createSocket(qintptr descriptor);

private:
    void readFrom(QTcpSocket* socket);
    void answerPending();

    Responder responder_;
    int holdUntil_ = 1;
    QHash<QTcpSocket*, QByteArray> buffers_;
    QList<QPair<QTcpSocket*, RecordedRequest>> pending_;
};
