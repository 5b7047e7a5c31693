#include "replyguard.h"

#include <QNetworkReply>
#include <QTimer>
#include <QtDebug>

#include <limits>

ReplyGuard* ReplyGuard::watch(QNetworkReply* reply, qint64 maxBytes, int deadline)
{
    return reply ? new ReplyGuard(reply, maxBytes, deadline) : nullptr;
}

const ReplyGuard* ReplyGuard::of(const QNetworkReply* reply)
{
    return reply ? reply->findChild<ReplyGuard*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

QByteArray ReplyGuard::takeBody(QNetworkReply* reply)
{
    if (!reply)
        return {};
    auto* guard = reply->findChild<ReplyGuard*>(QString(), Qt::FindDirectChildrenOnly);
    if (!guard || guard->pieces_.isEmpty())
        return reply->readAll();
    guard->take();
    QByteArray body;
    body.reserve(int(qMin<qint64>(guard->received_, std::numeric_limits<int>::max())));
    for (const QByteArray& piece : qAsConst(guard->pieces_))
        body.append(piece);
    guard->pieces_.clear();
    guard->received_ = 0;
    return body;
}

ReplyGuard::ReplyGuard(QNetworkReply* reply, qint64 maxBytes, int deadline)
    : QObject(reply)
    , reply_(reply)
    , maxBytes_(maxBytes)
    , deadline_(deadline)
{
    // The bound reaches the network thread as a queued call. A GET has started by now, so the
    // call gets there right behind the start and before any byte; a POST starts from the event
    // loop, so the bound is sent once more from there, right behind that start. (Sent before a
    // request has started, it is dropped.)
    reply->setReadBufferSize(ReadAhead);
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!reply_->isFinished())
                reply_->setReadBufferSize(ReadAhead);
        },
        Qt::QueuedConnection);
    // readyRead comes with the pieces; downloadProgress only every 100 ms or so, in which
    // loopback delivers hundreds of megabytes.
    connect(reply, &QNetworkReply::readyRead, this, &ReplyGuard::take);
    if (deadline > 0) {
        timer_ = new QTimer(this);
        timer_->setSingleShot(true);
        timer_->setTimerType(Qt::PreciseTimer);
        connect(timer_, &QTimer::timeout, this, [this] { stop(Reason::Deadline); });
        timer_->start(deadline);
    }
    connect(reply, &QNetworkReply::finished, this, [this] {
        if (timer_)
            timer_->stop();
    });
}

void ReplyGuard::take()
{
    if (reason_ != Reason::None)
        return;
    // Reading is what tells the network thread to go on.
    QByteArray piece = reply_->readAll();
    if (piece.isEmpty())
        return;
    received_ += piece.size();
    pieces_.append(std::move(piece));
    if (received_ > maxBytes_) {
        stop(Reason::TooLarge);
        pieces_.clear();
    }
}

void ReplyGuard::stop(Reason reason)
{
    if (reason_ != Reason::None || reply_->isFinished())
        return;
    reason_ = reason;
    if (timer_)
        timer_->stop();
    qWarning().noquote() << (reason == Reason::TooLarge ? "reply body past" : "request past its deadline of")
                         << (reason == Reason::TooLarge
                                    ? QString::number(maxBytes_) + QStringLiteral(" bytes")
                                    : QString::number(deadline_) + QStringLiteral(" ms"))
                         << "after" << received_ << "bytes, aborted:" << reply_->url().toString();
    // The reply then finishes with OperationCanceledError, and the handler asks for the reason.
    reply_->abort();
}
