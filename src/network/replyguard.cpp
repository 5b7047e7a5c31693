#include "replyguard.h"

#include <QNetworkReply>
#include <QTimer>
#include <QtDebug>

ReplyGuard* ReplyGuard::watch(QNetworkReply* reply, qint64 maxBytes, int deadline)
{
    return reply ? new ReplyGuard(reply, maxBytes, deadline) : nullptr;
}

const ReplyGuard* ReplyGuard::of(const QNetworkReply* reply)
{
    return reply ? reply->findChild<ReplyGuard*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

ReplyGuard::ReplyGuard(QNetworkReply* reply, qint64 maxBytes, int deadline)
    : QObject(reply)
    , reply_(reply)
    , maxBytes_(maxBytes)
    , deadline_(deadline)
{
    // Nothing reads the body before the reply has finished, so what is buffered is all that
    // came. readyRead comes with every piece; downloadProgress only every 100 ms or so, in which
    // loopback delivers hundreds of megabytes.
    connect(reply, &QNetworkReply::readyRead, this, &ReplyGuard::checkSize);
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

void ReplyGuard::checkSize()
{
    if (reply_->bytesAvailable() > maxBytes_)
        stop(Reason::TooLarge);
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
                         << "after" << reply_->bytesAvailable()
                         << "bytes, aborted:" << reply_->url().toString();
    // The reply then finishes with OperationCanceledError, and the handler asks for the reason.
    reply_->abort();
}
