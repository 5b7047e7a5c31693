#pragma once

#include "fsauth.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <functional>

// Cashiers' passwords in the operating system's secret store (the Secret Service or KWallet on
// Linux, the Credential Manager on Windows), one entry per server, cashier and client id. The
// store answers in the background: nothing here waits for it, so no event loop runs inside
// the caller. What was read or written during this run is kept in memory for immediate
// look-ups. Where no store answers, state() turns Unavailable and the settings file keeps the
// passwords obfuscated, as it always did, where the cashier agrees to that.
class SecretStore final : public QObject {
    Q_OBJECT
public:
    enum State { Unknown, Available, Unavailable };
    Q_ENUM(State)

    static SecretStore& instance();

    State state() const { return state_; }
    // The user's word on where a remembered password is kept when no store answers; empty
    // otherwise.
    QString notice() const;
    // The same, for passwords saved in the store that cannot be read now.
    QString unreachableNotice() const;

    // The password known for that entry this run; null when none is known (yet).
    QString password(const QString& server, const FsAuth& auth) const;
    // Starts storing the password of |auth|; stored() tells the outcome, and so does |done|
    // when given.
    void store(const QString& server, const FsAuth& auth, std::function<void(bool)> done = {});
    // Starts reading the entry unless its password is known already; fetched() brings it.
    void fetch(const QString& server, const FsAuth& auth);
    // Starts removing the entry.
    void remove(const QString& server, const FsAuth& auth);

    // Entries are kept under this service name ("parvelin"); tests use their own.
    static void setServiceName(const QString& name);
    // Tests without a store on Linux: QtKeychain's own plain-text fallback file.
    static void setInsecureFallback(bool enabled);
    // Forgets what was learnt this run, as at a new start.
    void reset();

signals:
    void stored(QString server, FsAuth auth, bool ok);
    void fetched(QString server, FsAuth auth);
    void stateChanged();

private:
    explicit SecretStore(QObject* parent = nullptr);
    static QString key(const QString& server, const FsAuth& auth);
    // Notes the store's answer to a call made at |generation|: false, and nothing noted, for a
    // call made before the last reset().
    bool jobDone(int generation, bool ok, int error, const QString& text);
    bool keepForStore(const QString& entry, const FsAuth& auth, const std::function<void(bool)>& done);
    bool mayFetch(const QString& entry);
    bool forgetForStore(const QString& entry);

    State state_ = Unknown;
    QHash<QString, QString> known_;
    // Raised by reset(): an answer to a call made before it tells nothing of the new start.
    int generation_ = 0;
};
