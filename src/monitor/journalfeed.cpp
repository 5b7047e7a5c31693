/*
 * Runs rounds of downloads into the chain journal's database and renders the feed's state as
 * metrics. Registers are grouped in one Line per server, which has its own client and downloader.
 * A round checks the database and starts every line; each finished signal then leads through
 * downloaded to feedNext, which starts that line's next register. The lines share the running
 * counter, and the one that brings it to zero ends the round and arms the timer. Once the shared
 * up flag is cleared, each line stops before its next register.
 */
#include "journalfeed.h"

#include "chainjournal.h"
#include "fsauth.h"
#include "httpsaccessmanager.h"
#include "journaldownloader.h"
#include "metricstext.h"

#include <QLoggingCategory>

namespace {

Q_LOGGING_CATEGORY(feedLog, "parvelin.monitor.journal")

MetricsText::Labels labelsOf(const QString& server, const MonitorConfig::Register& reg)
{
    // The serial comes from the labels given to add, not from a download's result, so a register's
    // series keeps its labels once the serial becomes known.
    return { { QStringLiteral("server"), server }, { QStringLiteral("serial"), reg.serial },
        { QStringLiteral("regnumber"), reg.regNumber }, { QStringLiteral("name"), reg.name } };
}

} // namespace

JournalFeed::JournalFeed(const MonitorConfig::Journal& config_, int intervalSeconds, int timeoutSeconds,
    std::shared_ptr<const TlsTrust> trust_, Credentials credentials_, QObject* parent)
    : QObject(parent)
    , config(config_)
    , interval(intervalSeconds)
    , timeout(timeoutSeconds)
    , trust(std::move(trust_))
    , credentials(std::move(credentials_))
    , journal(std::make_unique<ChainJournal>(
          ChainJournal::Connection { config.database, config.password, false }))
{
    next.setSingleShot(true);
    connect(&next, &QTimer::timeout, this, &JournalFeed::round);
}

JournalFeed::~JournalFeed()
{
    // Deleted by hand for the order: as QObject children they would go only in the base class's
    // destructor, after the members, the journal among them, are destroyed.
    for (Line& line : lines) {
        // The downloads' writers end with their threads before the journal they write goes.
        delete line.downloader;
        delete line.client;
    }
}

void JournalFeed::add(const RegisterRecord& record, const MonitorConfig::Register& labels)
{
    // A key added twice keeps its first target and labels.
    if (byKey.contains(record.key()))
        return;
    Target t;
    t.record = record;
    t.labels = labels;
    t.serial = record.serial;
    // The size before the append is the new target's index. Indexes are kept rather than pointers,
    // as an append may move the vector's elements.
    byKey.insert(record.key(), targets.size());
    targets.append(t);
    Line& line = lines[record.server()];
    if (!line.client) {
        line.client = new HttpsAccessManager(this);
        line.client->setTrust(trust);
        line.client->setDeadline(timeout * 1000);
        line.client->setTransferTimeout(timeout * 1000);
        line.downloader = new JournalDownloader(journal.get(), line.client, this);
        line.downloader->setInFlight(config.inflight);
        // Inserting other servers does not move a map's nodes, so the lambda can hold this pointer
        // from round to round.
        Line* stable = &line;
        connect(line.downloader, &JournalDownloader::finished, this,
            [this, stable](const JournalDownloader::Result& result) {
                if (stable->current >= 0) {
                    Target& t = targets[stable->current];
                    if (!result.serial.isEmpty())
                        t.serial = result.serial;
                    // A stopped download counts as one error, failed documents one each: three of
                    // them add 3 to "document". Either way the line goes on to its next register.
                    if (!result.error.isEmpty()) {
                        ++t.errors[QStringLiteral("download")];
                        qCInfo(feedLog).noquote()
                            << t.record.displayName() << "journal download stopped:" << result.error;
                    }
                    if (!result.failed.isEmpty())
                        t.errors[QStringLiteral("document")] += quint64(result.failed.size());
                }
                downloaded(*stable);
            });
    }
    line.targets.append(targets.size() - 1);
}

void JournalFeed::setLastDocument(const QString& key, qint64 number)
{
    const auto it = byKey.constFind(key);
    if (it != byKey.constEnd())
        targets[*it].lastDocument = number;
}

void JournalFeed::start()
{
    round();
}

bool JournalFeed::checkDatabase()
{
    // A closed journal is opened; an open one is probed by reading its schema version, and only a
    // value above zero counts as an answer.
    if (!journal->isOpen() ? journal->open() : journal->schemaVersion() > 0) {
        if (!up) {
            if (told)
                qCInfo(feedLog).noquote() << "chain journal database is back; the feed goes on";
            up = true;
            told = false;
            backoff = FirstBackoffSeconds;
            emit databaseChanged(true);
        }
        return true;
    }
    databaseDown(journal->lastError());
    return false;
}

void JournalFeed::databaseDown(const QString& why)
{
    // Counted at each failure, also while the log stays silent, so the metric keeps rising through
    // a long outage.
    ++databaseErrors;
    const bool wasUp = up;
    up = false;
    // Said once, however long it stays down.
    if (!told) {
        qCWarning(feedLog).noquote() << "chain journal database unavailable, retrying with backoff up to"
                                     << MaxBackoffSeconds << "s:" << why;
        told = true;
    }
    // A database that is down from the start gives no signal, as up has not been true yet.
    if (wasUp)
        emit databaseChanged(false);
}

void JournalFeed::round()
{
    if (running > 0)
        return;
    if (!checkDatabase()) {
        next.start(backoff * 1000);
        // The pauses run 5, 10, 20, 40, 80, 160 and then 300 s, where 320 meets the cap;
        // checkDatabase sets them back to 5.
        backoff = qMin(backoff * 2, MaxBackoffSeconds);
        emit roundFinished();
        return;
    }
    for (Line& line : lines) {
        line.next = 0;
        line.current = -1;
        ++running;
        feedNext(line);
    }
    // True with no registers added: the round still ends and the timer is armed.
    if (running == 0) {
        ++roundsDone;
        emit roundFinished();
        next.start(interval * 1000);
    }
}

void JournalFeed::feedNext(Line& line)
{
    // A database lost under one line's download ends the other lines too, each after the download
    // it has in progress.
    if (!up || line.next >= line.targets.size()) {
        line.current = -1;
        if (--running == 0) {
            ++roundsDone;
            emit roundFinished();
            if (up) {
                next.start(interval * 1000);
            } else {
                next.start(backoff * 1000);
                backoff = qMin(backoff * 2, MaxBackoffSeconds);
            }
        }
        return;
    }
    line.current = line.targets.at(line.next++);
    const Target& t = targets.at(line.current);
    line.downloader->start(t.record.request(FsOperation::Status, credentials(t.record)));
}

void JournalFeed::downloaded(Line& line)
{
    if (line.current >= 0) {
        Target& t = targets[line.current];
        if (!t.serial.isEmpty()) {
            // The probe after the read tells a lost database from a register with nothing stored;
            // a number of zero or less leaves the former one standing.
            const int last = journal->lastNumber(t.serial);
            // A database that went away under the download: the rest wait for it.
            if (journal->schemaVersion() <= 0)
                databaseDown(journal->lastError());
            else if (last > 0)
                t.lastStored = last;
        }
    }
    feedNext(line);
}

void JournalFeed::exposition(MetricsText* out) const
{
    out->family(QStringLiteral("parvelin_journal_database_up"), MetricsText::Type::Gauge,
        QStringLiteral("1, если база журнала сети отвечает, 0, если нет."));
    out->sample(MetricsText::Labels(), up ? 1 : 0);
    out->family(QStringLiteral("parvelin_journal_last_stored_document_number"), MetricsText::Type::Gauge,
        QStringLiteral("Номер последнего документа кассы в журнале сети."));
    for (const Target& t : targets) {
        if (t.lastStored)
            out->sample(labelsOf(t.record.server(), t.labels), double(*t.lastStored));
    }
    out->family(QStringLiteral("parvelin_journal_lag_documents"), MetricsText::Type::Gauge,
        QStringLiteral("Сколько документов кассы ещё нет в журнале сети."));
    // With a last document of 120 and 100 stored the lag is 20; with nothing stored it is 120;
    // with 125 stored, newer than the last status, it is 0. Before any status there is no sample.
    for (const Target& t : targets) {
        if (t.lastDocument)
            out->sample(labelsOf(t.record.server(), t.labels),
                double(qMax<qint64>(0, *t.lastDocument - t.lastStored.value_or(0))));
    }
    out->family(QStringLiteral("parvelin_journal_errors_total"), MetricsText::Type::Counter,
        QStringLiteral(
            "Ошибки журнала сети по видам: база недоступна, загрузка прервана, документ не получен."));
    out->sample(MetricsText::Labels { { QStringLiteral("kind"), QStringLiteral("database") } },
        double(databaseErrors));
    for (const Target& t : targets) {
        for (auto it = t.errors.constBegin(); it != t.errors.constEnd(); ++it) {
            MetricsText::Labels labels = labelsOf(t.record.server(), t.labels);
            labels.append({ QStringLiteral("kind"), it.key() });
            out->sample(labels, double(it.value()));
        }
    }
}
