/*
 * Answers GET and HEAD requests over plain HTTP/1.x, one per connection, from handlers registered
 * by path. accept records each socket with a timer, readHead gathers bytes until the head is
 * complete, serve parses it and calls the handler, and reply writes the answer and starts closing.
 * The connections_ map holds the state of each socket and order_ their order of arrival, which
 * decides who gives way when the server is full. A connection leaves both through drop, whether it
 * closed, ran out of time or was displaced.
 */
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

// Returns an empty array on failure, which serve takes as the sign to send the body as it is.
QByteArray gzip(const QByteArray& data)
{
    z_stream stream {};
    // 15 + 16: a gzip header and trailer around the deflate stream.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // deflateBound gives the largest size the result can have, so a single deflate call with
    // Z_FINISH is enough and no output loop is needed.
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

// The path is matched whole and without its query. The handler runs anew for each GET or HEAD,
// inside the server's event handling, so a slow one delays all clients.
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

// After listening on port 0 this is the port the system chose.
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
    // One signal may stand for several pending connections, so the queue is emptied.
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        if (order_.size() >= limits_.maxConnections) {
            // A request that came whole in the meantime is answered before anyone is dropped.
            const QList<QTcpSocket*> open = order_;
            // Goes over a copy, because answering can close a socket and take it out of order_
            // through drop; the contains check skips those already gone.
            for (QTcpSocket* waiting : open) {
                if (connections_.contains(waiting) && !connections_.value(waiting).answered
                    && waiting->bytesAvailable() > 0)
                    readHead(waiting);
            }
        }
        if (order_.size() >= limits_.maxConnections) {
            QTcpSocket* oldest = nullptr;
            // The longest-waiting client without an answer gives way. With a limit of 3, A being
            // answered and B and C still sending, B is dropped for the newcomer.
            for (QTcpSocket* open : qAsConst(order_)) {
                if (!connections_.value(open).answered) {
                    oldest = open;
                    break;
                }
            }
            if (!oldest) {
                // Every one is taking its answer: the newcomer waits for none of them.
                socket->abort();
                socket->deleteLater();
                continue;
            }
            drop(oldest);
        }
        Connection connection;
        connection.timer = new QTimer(socket);
        connection.timer->setSingleShot(true);
        connect(connection.timer, &QTimer::timeout, this, [this, socket] { drop(socket); });
        // Partial data does not restart this timer, so the whole head must come within
        // headTimeoutMs; after that the client is dropped without a reply.
        connection.timer->start(limits_.headTimeoutMs);
        connections_.insert(socket, connection);
        order_.append(socket);
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { drop(socket); });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readHead(socket); });
    }
}

void MetricsServer::drop(QTcpSocket* socket)
{
    // Several signals can lead here for one socket; only the first call finds the record, the rest
    // return.
    if (!connections_.remove(socket))
        return;
    order_.removeOne(socket);
    // Disconnected before the abort, whose own disconnected signal would call drop again.
    // deleteLater is needed since the call may come from a signal of this very socket.
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void MetricsServer::readHead(QTcpSocket* socket)
{
    const auto it = connections_.find(socket);
    if (it == connections_.end())
        return;
    Connection& c = it.value();
    if (c.answered) {
        socket->readAll(); // what follows a head is not for this server
        return;
    }
    // Reads no more than the limit and the four bytes of CR LF CR LF: with a limit of 100, a head
    // of 100 bytes and its end make 104.
    c.head += socket->read(limits_.maxHeadBytes + 4 - c.head.size());
    // The empty line that ends a head; a bare LF ends lines too, as some clients send them.
    int end = c.head.indexOf("\r\n\r\n");
    const int bare = c.head.indexOf("\n\n");
    if (bare >= 0 && (end < 0 || bare < end))
        end = bare;
    // No end yet and still within the limit: the next readyRead carries on from the bytes kept in
    // c.head.
    if (end < 0 && c.head.size() <= limits_.maxHeadBytes)
        return;
    // Set before replying, so that later data is discarded and accept no longer picks this client
    // to give way. The timer now limits the writing.
    c.answered = true;
    c.timer->start(limits_.writeTimeoutMs);
    // Copied out because a reply can end in drop, which removes the record c refers to; c is not
    // used after this.
    const QByteArray head = c.head;
    c.head.clear();
    if (end < 0 || end > limits_.maxHeadBytes) {
        reply(socket, 431, "text/plain; charset=utf-8", "request head too large\n", true);
        emit answered(431, QString());
        return;
    }
    serve(socket, head.left(end));
}

MetricsServer::RequestHead MetricsServer::parseHead(const QByteArray& head)
{
    RequestHead parsed;
    // A line ends in CR LF or, from some clients, a bare LF.
    const int lineEnd = head.indexOf('\n');
    QByteArray requestLine = lineEnd < 0 ? head : head.left(lineEnd);
    if (requestLine.endsWith('\r'))
        requestLine.chop(1);
    // Exactly one space between the parts: a doubled one yields a fourth, empty part and a 400. A
    // target such as "*" or a full URL is refused too, as it does not start with a slash.
    const QList<QByteArray> parts = requestLine.split(' ');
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
    // "/metrics?x=1" is looked up as "/metrics"; percent escapes are not decoded.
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
    // The path is checked before the method, so a POST to an unknown path gets 404 and one to a
    // known path 405.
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
    // HEAD runs the handler and the compression as well, so its headers, Content-Length included,
    // are those a GET would get.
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

// extraHeaders must be whole lines, each ending in CR LF, as they are put in before the last
// header. Content-Length gives the size of body even when withBody is false.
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
