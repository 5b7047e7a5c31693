#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>

class QNetworkReply;
class QTimer;

// Ends one reply early when its body grows past a size or the whole request outlives a deadline.
// The network layer's transfer timeout measures silence only, so a server that trickles a byte a
// second never trips it, and it bounds no body but a gzip one (the reply handler's inflation
// cap). The guard is a child of its reply and goes with it; the reply handler asks it why the
// reply was aborted, and takes the body from it.
//
// The body is counted where it is read. The network layer reads the socket in a thread of its
// own and hands each piece to this thread in a queued event; unthrottled, a server that sends
// without end fills memory at the wire's speed for as long as this thread is busy elsewhere
// (drawing a long receipt, say), long before any check here could run. So the reply's read
// buffer is bounded, which makes the network thread wait until this side has taken the bytes,
// and the guard takes them as they come.
class ReplyGuard final : public QObject {
    Q_OBJECT
public:
    enum class Reason { None, TooLarge, Deadline };

    // The gzip path's cap on the inflated body, for the plain body as well.
    static constexpr qint64 DefaultMaxBytes = 64 * 1024 * 1024;
    // What the network thread may read ahead of this one.
    static constexpr qint64 ReadAhead = 4 * 1024 * 1024;

    // Watches |reply| from now on; a |deadline| of 0 or less sets none.
    static ReplyGuard* watch(QNetworkReply* reply, qint64 maxBytes, int deadline);
    // The guard of |reply|, or null.
    static const ReplyGuard* of(const QNetworkReply* reply);
    // The whole body of a finished |reply|: what its guard took, then what is left in it.
    static QByteArray takeBody(QNetworkReply* reply);

    qint64 maxBytes() const { return maxBytes_; }
    int deadline() const { return deadline_; }
    Reason reason() const { return reason_; }

private:
    ReplyGuard(QNetworkReply* reply, qint64 maxBytes, int deadline);
    void take();
    void stop(Reason reason);

    QNetworkReply* reply_;
    qint64 maxBytes_;
    int deadline_;
    Reason reason_ = Reason::None;
    // Pieces, not one growing array: growing one past tens of megabytes copies it, twice the
    // memory for a moment.
    QList<QByteArray> pieces_;
    qint64 received_ = 0;
    QTimer* timer_ = nullptr;
};
