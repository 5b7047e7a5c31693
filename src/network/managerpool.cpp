#include "managerpool.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThread>

#include <memory>

ManagerPool::ManagerPool(QObject* owner)
    : owner_(owner)
{
}

ManagerPool::~ManagerPool()
{
    // Retired managers still waiting for their last replies are the owner's children too.
    const auto managers = owner_->findChildren<QNetworkAccessManager*>(QString(), Qt::FindDirectChildrenOnly);
    for (QNetworkAccessManager* manager : managers)
        manager->blockSignals(true);
    for (const QPointer<QThread>& reaper : qAsConst(reapers_)) {
        if (reaper)
            reaper->wait();
    }
}

void ManagerPool::retire(QNetworkAccessManager* manager)
{
    manager->blockSignals(true);
    // Its replies live in this thread and go first (their deleteLater is queued by now); the
    // manager follows once the last of them is gone.
    const auto replies = manager->findChildren<QNetworkReply*>(QString(), Qt::FindDirectChildrenOnly);
    if (replies.isEmpty()) {
        reap(manager);
        return;
    }
    auto left = std::make_shared<int>(replies.size());
    for (QNetworkReply* reply : replies) {
        // Queued: destroyed() comes while the reply is still among the manager's children.
        connect(reply, &QObject::destroyed, this, [this, manager, left] {
            if (--*left == 0)
                QMetaObject::invokeMethod(
                    this, [this, manager] { reap(manager); }, Qt::QueuedConnection);
        });
    }
}

void ManagerPool::reap(QNetworkAccessManager* manager)
{
    // Qt's destructor of a manager waits, up to 5 s, for the manager's network thread to end,
    // and that thread may still be busy with what the server sends (headers without end, say):
    // the wait goes to a thread of its own, never the window's.
    manager->setParent(nullptr);
    QThread* reaper = QThread::create([manager] { delete manager; });
    reaper->setObjectName(QStringLiteral("retired access manager"));
    manager->moveToThread(reaper);
    connect(reaper, &QThread::finished, reaper, &QObject::deleteLater);
    reapers_.append(reaper);
    reaper->start();
}
