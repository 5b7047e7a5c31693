/*
 * Plays a small HTTP server for tests on the loopback address. Bytes from each socket gather in a
 * buffer of its own until a whole request is there; the request is then recorded, queued and
 * announced by a signal. Once enough requests are queued, the whole queue is answered through the
 * responder. Everything runs on socket signals, so the server's thread needs a running event loop.
 */
#include "minihttpserver.h"

#include <QPointer>
#include <QUrl>
#include <QUrlQuery>

QByteArray RecordedRequest::path() const
{
    const int question = target.indexOf('?');
    return question < 0 ? target : target.left(question);
}

QStringList RecordedRequest::queryItems() const
{
    const int question = target.indexOf('?');
    if (question < 0)
        return {};
    // Splitting comes before decoding, so an encoded %26 inside a value shows up as & without
    // starting a new item.
    const QUrlQuery query(QString::fromUtf8(target.mid(question + 1)));
    QStringList items;
    for (const auto& item : query.queryItems(QUrl::FullyDecoded))
        items << item.first + QLatin1Char('=') + item.second;
    return items;
}

bool RecordedRequest::hasHeader(const QByteArray& name) const
{
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// The first header of that name wins. A missing header and an empty one both give an empty result;
// hasHeader tells them apart.
QByteArray RecordedRequest::header(const QByteArray& name) const
{
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

MiniHttpServer::MiniHttpServer(Responder responder, QObject* parent)
    : QTcpServer(parent)
    , responder_(std::move(responder))
{
    // Port 0 lets the system pick a free port, so servers can run side by side; serverPort() tells
    // which one it is.
    listen(QHostAddress::LocalHost, 0);
}

QByteArray MiniHttpServer::reply(
    int status, const QByteArray& reason, const QByteArray& body, const QList<QByteArray>& extraHeaders)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
    out += "Content-Type: application/json\r\n";
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += "Connection: close\r\n";
    for (const QByteArray& line : extraHeaders)
        out += line + "\r\n";
    out += "\r\n";
    out += body;
    return out;
}

QTcpSocket* MiniHttpServer::createSocket(qintptr descriptor)
{
    auto* socket = new QTcpSocket(this);
    socket->setSocketDescriptor(descriptor);
    return socket;
}

void MiniHttpServer::incomingConnection(qintptr descriptor)
{
    QTcpSocket* socket = createSocket(descriptor);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        buffers_.remove(socket);
        // Going backwards keeps the indexes still to be visited valid after a removal. The entries
        // must go because the socket they point to is about to be deleted.
        for (int i = pending_.size() - 1; i >= 0; --i)
            if (pending_.at(i).first == socket)
                pending_.removeAt(i);
        socket->deleteLater();
    });
}

void MiniHttpServer::readFrom(QTcpSocket* socket)
{
    QByteArray& buffer = buffers_[socket];
    buffer += socket->readAll();
    // One read may bring part of a request or several at once, so the loop goes on until what is
    // left is incomplete and stays buffered.
    for (;;) {
        const int end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        RecordedRequest request;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.target = first.value(1);
        qint64 length = 0;
        for (int i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const int colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed();
            const QByteArray value = line.mid(colon + 1).trimmed();
            request.headers << qMakePair(name, value);
            if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
                length = value.toLongLong();
        }
        // The 4 is the blank line's "\r\n\r\n". With end at 100 and a length of 20, 124 bytes are
        // needed; until then nothing is consumed, and the headers are parsed again on the next
        // read.
        if (buffer.size() < end + 4 + length)
            return;
        request.body = buffer.mid(end + 4, int(length));
        request.raw = buffer.left(int(end + 4 + length));
        buffer.remove(0, int(end + 4 + length));

        // Recorded and queued before the signal, so a slot already finds the request in the list.
        requests << request;
        pending_ << qMakePair(socket, request);
        emit requestReceived();
        if (pending_.size() >= holdUntil_)
            answerPending();
    }
}

void MiniHttpServer::answerPending()
{
    // The loop walks a copy because closing a socket can run the disconnected handler, which edits
    // pending_.
    const auto pending = pending_;
    pending_.clear();
    for (const auto& entry : pending) {
        const QByteArray answer = responder_ ? responder_(entry.second) : okJson("{}");
        if (answer.isEmpty())
            continue; // stay silent: the client's timeout has to act
        entry.first->write(answer);
        entry.first->disconnectFromHost();
    }
}
