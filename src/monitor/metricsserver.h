#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <functional>

class QTcpServer;
class QTcpSocket;

// A small HTTP/1.1 server in the event loop, for a scraper and a health check: GET (and HEAD)
// of the paths given, 404 for any other path, 405 for any other method. It holds nothing back
// for a client that misbehaves: a request head is read up to a size and for a time, at most so
// many connections are served at once, every answer closes its connection.
class MetricsServer final : public QObject {
    Q_OBJECT
public:
    struct Limits {
        // A request head (request line and header lines) longer than this is refused (431).
        int maxHeadBytes = 8192;
        // A client that has not sent its whole head by then is dropped.
        int headTimeoutMs = 10000;
        // A client that has not taken its answer by then is dropped.
        int writeTimeoutMs = 60000;
        // Connections beyond this are closed as they come.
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
    int openConnections() const { return open_; }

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
    void accept();
    void serve(QTcpSocket* socket, const QByteArray& head);
    void reply(QTcpSocket* socket, int status, const QByteArray& contentType, const QByteArray& body,
        bool withBody, const QByteArray& extraHeaders = {});

    QTcpServer* server_;
    Limits limits_;
    QHash<QString, Handler> routes_;
    int open_ = 0;
};
