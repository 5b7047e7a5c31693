#pragma once

#include <QObject>

class QNetworkReply;
class QTimer;

// Ends one reply early when its body grows past a size or the whole request outlives a deadline.
// The network layer's transfer timeout measures silence only, so a server that trickles a byte a
// second never trips it, and it bounds no body but a gzip one (the reply handler's inflation
// cap). The guard is a child of its reply and goes with it; the reply handler asks it why the
// reply was aborted.
class ReplyGuard final : public QObject {
    Q_OBJECT
public:
    enum class Reason { None, TooLarge, Deadline };

    // The gzip path's cap on the inflated body, for the plain body as well.
    static constexpr qint64 DefaultMaxBytes = 64 * 1024 * 1024;

    // Watches |reply| from now on; a |deadline| of 0 or less sets none.
    static ReplyGuard* watch(QNetworkReply* reply, qint64 maxBytes, int deadline);
    // The guard of |reply|, or null.
    static const ReplyGuard* of(const QNetworkReply* reply);

    qint64 maxBytes() const { return maxBytes_; }
    int deadline() const { return deadline_; }
    Reason reason() const { return reason_; }

private:
    ReplyGuard(QNetworkReply* reply, qint64 maxBytes, int deadline);
    void checkSize();
    void stop(Reason reason);

    QNetworkReply* reply_;
    qint64 maxBytes_;
    int deadline_;
    Reason reason_ = Reason::None;
    QTimer* timer_ = nullptr;
};
