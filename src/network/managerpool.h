#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

class QNetworkAccessManager;
class QThread;

// The client's access managers: the live one that new requests go out on, and those thrown away
// after a failure that still carry requests of their own. A manager let go of is destroyed on a
// thread of its own once its last reply is gone, so that its network thread's ending never
// holds up the window. The managers are children of the owner given here.
class ManagerPool : public QObject {
    Q_OBJECT
public:
    explicit ManagerPool(QObject* owner);
    // Replies still pending die with their managers, whose signals are blocked first; every
    // manager being destroyed elsewhere is waited for, so none outlives the program's objects.
    ~ManagerPool() override;

    // Null before the first request and after the live one has been dropped.
    QNetworkAccessManager* live() const { return live_; }
    void setLive(QNetworkAccessManager* manager) { live_ = manager; }
    // New requests go out on a new manager from now on; the old one serves what it carries.
    void dropLive() { live_.clear(); }

    // Lets go of a manager that serves no request any more, without waiting for it.
    void retire(QNetworkAccessManager* manager);

private:
    void reap(QNetworkAccessManager* manager);

    QObject* owner_;
    QPointer<QNetworkAccessManager> live_;
    // Threads that destroy retired managers; each deletes itself once done.
    QList<QPointer<QThread>> reapers_;
};
