#include "secretstore.h"

#include <QUrl>
#include <QtDebug>

#if defined(PARVELIN_HAVE_WINCRED)
#include "wincredentials.h"

#include <QThreadPool>
#elif defined(PARVELIN_HAVE_KEYCHAIN)
#include <qt5keychain/keychain.h>
#endif

namespace {

QString& serviceName()
{
    static QString name = QStringLiteral("parvelin");
    return name;
}

bool& insecureFallback()
{
    static bool enabled = false;
    return enabled;
}

// PARVELIN_SECRET_STORE=off: the system's store is left alone, as where none answers. The test
// suites run so on Windows, where the Credential Manager always answers, to keep out of the
// user's own store (on Linux they run without a session bus).
bool switchedOff()
{
    return qgetenv("PARVELIN_SECRET_STORE") == "off";
}

const QString SwitchedOff = QStringLiteral("switched off (PARVELIN_SECRET_STORE=off)");

#if defined(PARVELIN_HAVE_WINCRED)
// The Credential Manager's entry of |entry|: the program's (service's) name, then the key.
QString targetOf(const QString& entry)
{
    return serviceName() + QLatin1Char('/') + entry;
}

// The credential calls run one after the other, in the order asked, on one thread of their own.
QThreadPool& credentialThread()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(1);
        return p;
    }();
    return *pool;
}
#elif defined(PARVELIN_HAVE_KEYCHAIN)
template <typename JobType> JobType* makeJob(QObject* parent, const QString& key)
{
    auto* job = new JobType(serviceName(), parent);
    job->setAutoDelete(true);
    job->setInsecureFallback(insecureFallback());
    job->setKey(key);
    return job;
}
#endif

} // namespace

SecretStore& SecretStore::instance()
{
    static SecretStore* store = new SecretStore;
    return *store;
}

SecretStore::SecretStore(QObject* parent)
    : QObject(parent)
{
    qRegisterMetaType<FsAuth>("FsAuth");
}

QString SecretStore::notice() const
{
    if (state_ != Unavailable)
        return {};
    return tr("Хранилище паролей системы недоступно. Запомненный пароль будет храниться только "
              "в файле настроек программы, зашифрованным нестойко: любой, у кого окажется копия "
              "этого файла (резервная копия, файл, отправленный в поддержку), сможет прочитать "
              "все сохранённые в нём пароли.");
}

QString SecretStore::unreachableNotice() const
{
    if (state_ != Unavailable)
        return {};
    return tr("Хранилище паролей системы сейчас недоступно, а сохранённые пароли кассиров "
              "хранятся в нём, поэтому поле пароля пустое. Введите пароль вручную или "
              "перезапустите программу, когда хранилище станет доступно.");
}

QString SecretStore::key(const QString& server, const FsAuth& auth)
{
    // One entry per server, cashier and client id; each part escaped so that none can run
    // into the next.
    return QString::fromLatin1(QUrl::toPercentEncoding(server) + '/' + QUrl::toPercentEncoding(auth.cashier())
        + '/' + QUrl::toPercentEncoding(auth.client()));
}

QString SecretStore::password(const QString& server, const FsAuth& auth) const
{
    return known_.value(key(server, auth));
}

// What every store does before it is asked: the run keeps the password it was given, and forgets
// the one removed; each says whether the store is to be asked at all (not where it is switched
// off or known to be unreachable; a save or fetch switched off says so at once).
bool SecretStore::keepForStore(
    const QString& entry, const FsAuth& auth, const std::function<void(bool)>& done)
{
    known_.insert(entry, auth.password());
    if (switchedOff()) {
        jobDone(generation_, false, 0, SwitchedOff);
        if (done)
            done(false);
        return false;
    }
    return state_ != Unavailable;
}

bool SecretStore::mayFetch(const QString& entry)
{
    if (switchedOff()) {
        jobDone(generation_, false, 0, SwitchedOff);
        return false;
    }
    return !known_.contains(entry) && state_ != Unavailable;
}

bool SecretStore::forgetForStore(const QString& entry)
{
    known_.remove(entry);
    return state_ != Unavailable && !switchedOff();
}

#if defined(PARVELIN_HAVE_WINCRED)
// The Windows Credential Manager: a generic credential per entry, the cashier as its user name
// and the password as its blob. Its answers come back to this object's thread.
void SecretStore::store(const QString& server, const FsAuth& auth, std::function<void(bool)> done)
{
    const QString entry = key(server, auth);
    if (!keepForStore(entry, auth, done))
        return;
    const QString target = targetOf(entry);
    const int generation = generation_;
    credentialThread().start([this, target, server, auth, done, generation] {
        const WinCredentials::Answer answer = WinCredentials::write(target, auth.cashier(), auth.password());
        QMetaObject::invokeMethod(
            this,
            [this, answer, server, auth, done, generation] {
                jobDone(generation, answer.ok(), int(answer.code), answer.message);
                if (done)
                    done(answer.ok());
                emit stored(server, auth, answer.ok());
            },
            Qt::QueuedConnection);
    });
}

void SecretStore::fetch(const QString& server, const FsAuth& auth)
{
    const QString entry = key(server, auth);
    if (!mayFetch(entry))
        return;
    const QString target = targetOf(entry);
    const int generation = generation_;
    credentialThread().start([this, target, entry, server, auth, generation] {
        const WinCredentials::Answer answer = WinCredentials::read(target);
        QMetaObject::invokeMethod(
            this,
            [this, answer, entry, server, auth, generation] {
                // A missing entry is an answer too: the store works, it just has none.
                const bool answered = answer.kind != WinCredentials::Answer::Failed;
                if (!jobDone(generation, answered, int(answer.code), answer.message) || !answer.ok()
                    || known_.contains(entry))
                    return;
                known_.insert(entry, answer.secret);
                FsAuth found = auth;
                found.setPassword(answer.secret);
                emit fetched(server, found);
            },
            Qt::QueuedConnection);
    });
}

void SecretStore::remove(const QString& server, const FsAuth& auth)
{
    const QString entry = key(server, auth);
    if (!forgetForStore(entry))
        return;
    const QString target = targetOf(entry);
    const int generation = generation_;
    credentialThread().start([this, target, generation] {
        const WinCredentials::Answer answer = WinCredentials::remove(target);
        QMetaObject::invokeMethod(
            this,
            [this, answer, generation] {
                jobDone(generation, answer.kind != WinCredentials::Answer::Failed, int(answer.code),
                    answer.message);
            },
            Qt::QueuedConnection);
    });
}

#elif defined(PARVELIN_HAVE_KEYCHAIN)
void SecretStore::store(const QString& server, const FsAuth& auth, std::function<void(bool)> done)
{
    const QString entry = key(server, auth);
    if (!keepForStore(entry, auth, done))
        return;
    auto* job = makeJob<QKeychain::WritePasswordJob>(this, entry);
    job->setTextData(auth.password());
    const int generation = generation_;
    connect(job, &QKeychain::Job::finished, this,
        [this, server, auth, done, generation](QKeychain::Job* finished) {
            const bool ok = finished->error() == QKeychain::NoError;
            jobDone(generation, ok, finished->error(), finished->errorString());
            if (done)
                done(ok);
            emit stored(server, auth, ok);
        });
    job->start();
}

void SecretStore::fetch(const QString& server, const FsAuth& auth)
{
    const QString entry = key(server, auth);
    if (!mayFetch(entry))
        return;
    auto* job = makeJob<QKeychain::ReadPasswordJob>(this, entry);
    const int generation = generation_;
    connect(
        job, &QKeychain::Job::finished, this, [this, server, auth, entry, generation](QKeychain::Job* done) {
            const auto* read = static_cast<QKeychain::ReadPasswordJob*>(done);
            // A missing entry is an answer too: the store works, it just has none.
            const bool answered
                = done->error() == QKeychain::NoError || done->error() == QKeychain::EntryNotFound;
            if (!jobDone(generation, answered, done->error(), done->errorString())
                || done->error() != QKeychain::NoError || known_.contains(entry))
                return;
            known_.insert(entry, read->textData());
            FsAuth found = auth;
            found.setPassword(read->textData());
            emit fetched(server, found);
        });
    job->start();
}

void SecretStore::remove(const QString& server, const FsAuth& auth)
{
    const QString entry = key(server, auth);
    if (!forgetForStore(entry))
        return;
    auto* job = makeJob<QKeychain::DeletePasswordJob>(this, entry);
    const int generation = generation_;
    connect(job, &QKeychain::Job::finished, this, [this, generation](QKeychain::Job* done) {
        const bool answered = done->error() == QKeychain::NoError || done->error() == QKeychain::EntryNotFound
            || done->error() == QKeychain::CouldNotDeleteEntry;
        jobDone(generation, answered, done->error(), done->errorString());
    });
    job->start();
}

#else // built without a secret store: none ever answers

void SecretStore::store(const QString& server, const FsAuth& auth, std::function<void(bool)> done)
{
    known_.insert(key(server, auth), auth.password());
    jobDone(generation_, false, 0, QStringLiteral("built without a secret store"));
    if (done)
        done(false);
}

void SecretStore::fetch(const QString&, const FsAuth&)
{
    jobDone(generation_, false, 0, QStringLiteral("built without a secret store"));
}

void SecretStore::remove(const QString& server, const FsAuth& auth)
{
    known_.remove(key(server, auth));
}
#endif

bool SecretStore::jobDone(int generation, bool ok, int error, const QString& text)
{
    if (generation != generation_)
        return false;
    const State next = ok ? Available : Unavailable;
    if (next == state_)
        return true;
    // Said once per run: the first answer decides, and a store that has worked does not turn
    // unavailable over one failed job.
    if (state_ == Available && !ok) {
        qWarning().noquote() << "the secret store refused a job:" << error << text;
        return true;
    }
    state_ = next;
    if (!ok) {
        qWarning().noquote() << "no secret store answers (" << error << text
                             << "): cashiers' passwords are kept only obfuscated in the settings file, "
                                "where the cashier agrees";
    }
    emit stateChanged();
    return true;
}

void SecretStore::setServiceName(const QString& name)
{
    serviceName() = name;
}

void SecretStore::setInsecureFallback(bool enabled)
{
    insecureFallback() = enabled;
}

void SecretStore::reset()
{
    ++generation_;
    known_.clear();
    state_ = Unknown;
}
