#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class QTcpServer;
class QTcpSocket;
class QTimer;

// A small HTTP/1.1 server in the event loop, for a scraper and a health check: GET (and HEAD)
// of the paths given, 404 for any other path, 405 for any other method. No client that
// misbehaves keeps the scraper out: a request head is read up to a size and for a short time,
// and when so many connections are open, the oldest one still sending its head makes room for
// the newcomer (a request already whole is answered first). Every answer closes its connection.
class MetricsServer final : public QObject {
    Q_OBJECT
public:
    struct Limits {
        // A request head (request line and header lines) longer than this is refused (431).
        int maxHeadBytes = 8192;
        // A client that has not sent its whole head by then is dropped: a scraper sends its
        // own at once.
        int headTimeoutMs = 2000;
        // A client that has not taken its answer by then is dropped.
        int writeTimeoutMs = 60000;
        // Beyond this a new connection takes the place of the oldest one not yet answered.
        int maxConnections = 64;
    };

    struct Response {
        int status = 200;
        QByteArray contentType = QByteArrayLiteral("text/plain; charset=utf-8");
        QByteArray body;
    };
    using Handler = std::function<Response()>;

    explicit MetricsServer(QObject* parent = nullptr);
    ~MetricsServer() override;

    void setLimits(const Limits& limits) { limits_ = limits; }
    Limits limits() const { return limits_; }
    // Serves |path| (the part before any "?") with |handler|.
    void route(const QString& path, Handler handler);

    bool listen(const QHostAddress& address, quint16 port);
    QHostAddress address() const;
    quint16 port() const;
    QString errorString() const;
    int openConnections() const { return int(order_.size()); }

    static QByteArray reasonPhrase(int status);

    // A request head (request line and header lines, without the empty line that ends it) as
    // this server reads it. Anything a client sends ends in one of these; nothing is trusted.
    struct RequestHead {
        // 0 when the head can be served; else the status it is refused with (400, 505).
        int refusal = 0;
        QByteArray method;
        // The target's path, without any "?" and what follows.
        QString path;
        // Accept-Encoding takes gzip (and does not refuse it with q=0).
        bool acceptsGzip = false;
    };
    static RequestHead parseHead(const QByteArray& head);

signals:
    // A request was answered (the status sent), for the log and the tests.
    void answered(int status, QString path);

private:
    struct Connection {
        QByteArray head;
        bool answered = false;
        QTimer* timer = nullptr;
    };

    void accept();
    void readHead(QTcpSocket* socket);
    // Closes |socket| now and forgets it.
    void drop(QTcpSocket* socket);
    void serve(QTcpSocket* socket, const QByteArray& head);
    void reply(QTcpSocket* socket, int status, const QByteArray& contentType, const QByteArray& body,
        bool withBody, const QByteArray& extraHeaders = {});

    QTcpServer* server_;
    Limits limits_;
    QHash<QString, Handler> routes_;
    QHash<QTcpSocket*, Connection> connections_;
    // The open connections, oldest first.
    QList<QTcpSocket*> order_;
};
