/*
 * Each batch crosses to a worker object on a second thread and its result crosses back, both as
 * queued signals. The worker makes its journal at the first batch, sorts out documents that don't
 * belong, stores the rest in one add() and answers with exactly one done(). The count of
 * outstanding batches is touched only on the writer's side, so it needs no lock as long as write()
 * is called from the thread the writer lives in.
 */
#include "journalwriter.h"

#include <QJsonObject>

class JournalWriter::Worker : public QObject {
    Q_OBJECT
public:
    explicit Worker(Journal::Opener journalOpener)
        : opener(std::move(journalOpener))
    {
    }

signals:
    void done(int added, QVector<int> refused, QString refusedWhy, QString error, QString damaged);

public slots:
    void write(QString serial, QVector<QJsonObject> documents)
    {
        if (!store)
            store = opener();
        // A journal that could not be opened (its server down) is tried again at each batch.
        if (!store->isOpen())
            store->open();
        QVector<JournalRecord> records;
        records.reserve(documents.size());
        QVector<int> refused;
        QString why;
        for (const QJsonObject& doc : documents) {
            JournalRecord r = JournalRecord::fromDocument(doc, serial);
            // The download names no document by number 0: it refuses answers without one itself.
            if (!r.isValid() && r.number > 0) {
                // One reason serves the whole list, and a later refusal replaces it.
                refused << r.number;
                why = tr("сервер ответил без документа");
                continue;
            }
            if (!r.isValid())
                continue;
            if (r.serial != serial) {
                refused << r.number;
                why = tr("документ пробит на кассе ЗН %1, а не %2").arg(r.serial, serial);
                continue;
            }
            records.append(std::move(r));
        }
        // The text is compared around add(), so a notice left by an earlier batch is not reported
        // again.
        const QString noticeBefore = store->notice();
        const int added = store->add(records);
        const QString notice = store->notice() != noticeBefore ? store->notice() : QString();
        // A negative count means failure: it goes out as 0, together with the store's error text.
        emit done(qMax(0, added), refused, why, added < 0 ? store->lastError() : QString(), notice);
    }

    void close() { store.reset(); }

private:
    Journal::Opener opener;
    std::unique_ptr<Journal> store;
};

JournalWriter::JournalWriter(Journal::Opener opener)
{
    // Queued arguments are copied by their registered type; without these names Qt would drop the
    // calls.
    qRegisterMetaType<QVector<QJsonObject>>("QVector<QJsonObject>");
    qRegisterMetaType<QVector<int>>("QVector<int>");
    // Made without a parent, since an object that has one cannot be moved to another thread.
    worker = new Worker(std::move(opener));
    worker->moveToThread(&thread);
    connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
    connect(this, &JournalWriter::writeOnThread, worker, &Worker::write, Qt::QueuedConnection);
    connect(
        worker, &Worker::done, this,
        [this](int added, QVector<int> refused, QString why, QString error, QString damaged) {
            // Lowered before written(), so a slot that asks pending() no longer counts this batch.
            --outstanding;
            emit written(added, refused, why, error, damaged);
        },
        Qt::QueuedConnection);
    thread.setObjectName(QStringLiteral("journal-writer"));
    thread.start();
}

JournalWriter::~JournalWriter()
{
    // What was handed over is written before the thread ends; its connection closes on it.
    QMetaObject::invokeMethod(worker, &Worker::close, Qt::QueuedConnection);
    thread.quit();
    thread.wait();
}

void JournalWriter::write(const QString& serial, const QVector<QJsonObject>& documents)
{
    ++outstanding;
    emit writeOnThread(serial, documents);
}

#include "journalwriter.moc"
