#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPair>
#include <QUrl>

#include <cstring>

// A reply as the network layer hands it over once it has ended: open, finished, with the body
// waiting to be read through the ordinary calls. A real reply only reports itself finished after
// its last readyRead, so a finished reply has all of its body at hand, and none of the handlers
// needs the signals; a server's error or status is set on it as the network layer would.
//
// The end of the body is where a real reply puts it: readData() gives -1 only once the body is
// used up (0 for a read of no bytes while some are left), and bytesAvailable() drops to 0 there,
// so atEnd() holds exactly then.
class ServedReply final : public QNetworkReply {
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    ServedReply(const QUrl& url, const QByteArray& body, const Headers& rawHeaders = {})
        : body(body)
    {
        setUrl(url);
        setRequest(QNetworkRequest(url));
        setOperation(QNetworkAccessManager::GetOperation);
        // Known headers ("Content-Length") are parsed from their raw text, as from the wire.
        for (const auto& header : rawHeaders)
            setRawHeader(header.first, header.second);
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        setFinished(true);
    }

    using QNetworkReply::setAttribute;
    using QNetworkReply::setError;

    void abort() override { }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return body.size() - offset + QNetworkReply::bytesAvailable(); }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 n = qMin(maxSize, qint64(body.size()) - offset);
        if (n <= 0)
            return offset == body.size() && isFinished() ? -1 : 0;
        memcpy(data, body.constData() + offset, size_t(n));
        offset += n;
        return n;
    }

private:
    const QByteArray body;
    qint64 offset = 0;
};
