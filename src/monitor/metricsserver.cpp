#include "metricsserver.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <zlib.h>

namespace {

// A body of this size or more goes gzip-compressed to a client that accepts it (a scraper does:
// a page of 1,000 registers is a megabyte of text that compresses some twentyfold).
constexpr int CompressFrom = 1024;

// True when the request's Accept-Encoding takes gzip (and does not refuse it with q=0).
bool acceptsGzip(const QByteArray& head)
{
    for (const QByteArray& line : head.split('\n')) {
        const int colon = line.indexOf(':');
        if (colon < 0 || line.left(colon).trimmed().toLower() != "accept-encoding")
            continue;
        for (const QByteArray& item : line.mid(colon + 1).split(',')) {
            const QList<QByteArray> parts = item.split(';');
            if (parts.first().trimmed().toLower() != "gzip")
                continue;
            bool refused = false;
            for (int i = 1; i < parts.size(); ++i) {
                const QByteArray param = parts.at(i).trimmed().toLower();
                if (param.startsWith("q=") && param.mid(2).toDouble() <= 0)
                    refused = true;
            }
            if (!refused)
                return true;
        }
    }
    return false;
}

QByteArray gzip(const QByteArray& data)
{
    z_stream stream {};
    // 15 + 16: a gzip header and trailer around the deflate stream.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    QByteArray out(int(deflateBound(&stream, uLong(data.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    const int status = deflate(&stream, Z_FINISH);
    out.truncate(int(stream.total_out));
    deflateEnd(&stream);
    return status == Z_STREAM_END ? out : QByteArray();
}

} // namespace

MetricsServer::MetricsServer(QObject* parent)
    : QObject(parent)
    , server_(new QTcpServer(this))
{
    connect(server_, &QTcpServer::newConnection, this, &MetricsServer::accept);
}

MetricsServer::~MetricsServer() = default;

void MetricsServer::route(const QString& path, Handler handler)
{
    routes_.insert(path, std::move(handler));
}

bool MetricsServer::listen(const QHostAddress& address, quint16 port)
{
    return server_->listen(address, port);
}

QHostAddress MetricsServer::address() const
{
    return server_->serverAddress();
}

quint16 MetricsServer::port() const
{
    return server_->serverPort();
}

QString MetricsServer::errorString() const
{
    return server_->errorString();
}

QByteArray MetricsServer::reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return QByteArrayLiteral("OK");
    case 400:
        return QByteArrayLiteral("Bad Request");
    case 404:
        return QByteArrayLiteral("Not Found");
    case 405:
        return QByteArrayLiteral("Method Not Allowed");
    case 408:
        return QByteArrayLiteral("Request Timeout");
    case 431:
        return QByteArrayLiteral("Request Header Fields Too Large");
    case 503:
        return QByteArrayLiteral("Service Unavailable");
    case 505:
        return QByteArrayLiteral("HTTP Version Not Supported");
    default:
        return QByteArrayLiteral("Unknown");
    }
}

void MetricsServer::accept()
{
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        if (open_ >= limits_.maxConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++open_;
        connect(socket, &QObject::destroyed, this, [this] { --open_; });
        auto* timer = new QTimer(socket);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, socket, [socket] { socket->abort(); });
        timer->start(limits_.headTimeoutMs);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this,
            [this, socket, timer, head = QByteArray(), done = false]() mutable {
                if (done) {
                    socket->readAll(); // what follows a head is not for this server
                    return;
                }
                head += socket->read(limits_.maxHeadBytes + 4 - head.size());
                const int end = head.indexOf("\r\n\r\n");
                if (end < 0 && head.size() <= limits_.maxHeadBytes)
                    return;
                done = true;
                timer->start(limits_.writeTimeoutMs);
                if (end < 0 || end > limits_.maxHeadBytes) {
                    reply(socket, 431, "text/plain; charset=utf-8", "request head too large\n", true);
                    emit answered(431, QString());
                    return;
                }
                serve(socket, head.left(end));
            });
    }
}

MetricsServer::RequestHead MetricsServer::parseHead(const QByteArray& head)
{
    RequestHead parsed;
    const int lineEnd = head.indexOf("\r\n");
    const QList<QByteArray> parts = (lineEnd < 0 ? head : head.left(lineEnd)).split(' ');
    if (parts.size() != 3 || parts.at(0).isEmpty() || !parts.at(1).startsWith('/')) {
        parsed.refusal = 400;
        return parsed;
    }
    if (!parts.at(2).startsWith("HTTP/1.")) {
        parsed.refusal = 505;
        return parsed;
    }
    parsed.method = parts.at(0);
    QByteArray target = parts.at(1);
    const int query = target.indexOf('?');
    if (query >= 0)
        target.truncate(query);
    parsed.path = QString::fromLatin1(target);
    parsed.acceptsGzip = acceptsGzip(head);
    return parsed;
}

void MetricsServer::serve(QTcpSocket* socket, const QByteArray& head)
{
    const RequestHead request = parseHead(head);
    if (request.refusal == 400) {
        reply(socket, 400, "text/plain; charset=utf-8", "bad request\n", true);
        emit answered(400, QString());
        return;
    }
    if (request.refusal != 0) {
        reply(socket, 505, "text/plain; charset=utf-8", "HTTP/1.x only\n", true);
        emit answered(505, QString());
        return;
    }
    const QByteArray& method = request.method;
    const QString& path = request.path;
    const auto route = routes_.constFind(path);
    const bool withBody = method != "HEAD";
    if (route == routes_.constEnd()) {
        reply(socket, 404, "text/plain; charset=utf-8", "not found\n", withBody);
        emit answered(404, path);
        return;
    }
    if (method != "GET" && method != "HEAD") {
        reply(socket, 405, "text/plain; charset=utf-8", "method not allowed\n", true, "Allow: GET, HEAD\r\n");
        emit answered(405, path);
        return;
    }
    const Response response = (*route)();
    if (response.body.size() >= CompressFrom && request.acceptsGzip) {
        const QByteArray compressed = gzip(response.body);
        if (!compressed.isEmpty()) {
            reply(socket, response.status, response.contentType, compressed, withBody,
                "Content-Encoding: gzip\r\nVary: Accept-Encoding\r\n");
            emit answered(response.status, path);
            return;
        }
    }
    reply(socket, response.status, response.contentType, response.body, withBody);
    emit answered(response.status, path);
}

void MetricsServer::reply(QTcpSocket* socket, int status, const QByteArray& contentType,
    const QByteArray& body, bool withBody, const QByteArray& extraHeaders)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    head += "Content-Type: " + contentType + "\r\n";
    head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    head += extraHeaders;
    head += "Connection: close\r\n\r\n";
    socket->write(head);
    if (withBody)
        socket->write(body);
    // Closes once everything written has gone (or the write timer drops the client).
    socket->disconnectFromHost();
}
