/*
 * Settles return records whose outcome is open by comparing them with the documents in the
 * register's journal. A start works out the first document number needed and runs the downloader;
 * its finished signal leads to the matching, which confirms a record in the ledger or removes it.
 * The downloader reports to this object whoever started it, so the running flag marks the
 * downloads that belong to a check. The finished signal ends a check, with an error text when it
 * failed.
 */
#include "returncheck.h"

#include "fiscaltags.h"
#include "journal.h"

ReturnCheck::ReturnCheck(Journal* j, JournalDownloader* d, ReturnLedger* l, QObject* parent)
    : QObject(parent)
    , journal(j)
    , downloader(d)
    , ledger(l)
{
    connect(downloader, &JournalDownloader::finished, this, [this](JournalDownloader::Result result) {
        if (running)
            downloaded(result);
    });
    connect(downloader, &JournalDownloader::progressChanged, this, [this](JournalDownloader::Progress p) {
        if (running)
            emit progress(p.done, p.total);
    });
}

void ReturnCheck::start(const FsRequest& base, const QVector<ReturnLedger::Record>& records)
{
    start(base, records.isEmpty() ? base.serial() : records.first().serial, 0, records);
}

void ReturnCheck::start(
    const FsRequest& base, const QString& kept, int first, const QVector<ReturnLedger::Record>& records)
{
    pending = records;
    serial = kept;
    if (downloader->isRunning()) {
        emit finished(false,
            tr("Сейчас идёт загрузка журнала. Дождитесь её конца (или отмените её) и повторите возврат."));
        return;
    }
    // Zero means no number yet, so the first record sets it and later ones can only lower it: with
    // first 0 and records after 41 and 37, from becomes 42, then 38.
    int from = first;
    for (const ReturnLedger::Record& r : qAsConst(pending))
        from = from == 0 ? r.after + 1 : qMin(from, r.after + 1);
    running = true;
    JournalDownloader::Start start;
    start.mode = JournalDownloader::Start::FromNumber;
    start.number = from;
    downloader->start(base, start);
}

bool ReturnCheck::matches(const QVariantMap& doc, const ReturnLedger::Record& record)
{
    const QVariantMap body = doc.value(QStringLiteral("data")).toMap();
    int sign = 0;
    for (const QVariant& p : body.value(QStringLiteral("fiscprops")).toList()) {
        const QVariantMap prop = p.toMap();
        if (Fiscal::tagOf(prop) == Fiscal::SettlementSign)
            sign = prop.value(QStringLiteral("value")).toInt();
    }
    // A document without this property, or an empty one, leaves sign at 0 and is refused here.
    if (sign != 2 && sign != 4)
        return false;
    const QVector<ReturnItems::Line> lines = ReturnItems::linesOf(body);
    if (lines.size() != record.parts.size() || !(ReturnItems::paymentsOf(body) == record.paid))
        return false;
    // Lines are compared by position, so the same goods in another order do not match.
    for (int i = 0; i < lines.size(); ++i) {
        const ReturnItems::Line& line = lines.at(i);
        const ReturnItems::Part& part = record.parts.at(i);
        if (line.name != record.names.value(i) || line.quantity != part.quantity || line.sum != part.sum)
            return false;
    }
    return true;
}

void ReturnCheck::downloaded(const JournalDownloader::Result& result)
{
    if (result.cancelled) {
        finish(false, tr("Загрузка документов кассы отменена."));
        return;
    }
    if (!result.error.isEmpty()) {
        finish(false, result.error);
        return;
    }
    // One missing document is enough to stop before the ledger is touched: it might be the very
    // receipt sought, and its record would be removed as not found.
    if (!result.failed.isEmpty()) {
        finish(false,
            tr("Сервер не выдал документ № %1: %2").arg(result.failed.firstKey()).arg(result.failed.first()));
        return;
    }
    const QString kept = result.serial.isEmpty() ? serial : result.serial;
    const int last = journal->lastNumber(kept);
    // A return receipt found once confirms one record only.
    QVector<int> taken;
    // Two equal records with after 10 and receipts 11 and 12: the first takes 11, the second skips
    // it and takes 12.
    for (const ReturnLedger::Record& r : qAsConst(pending)) {
        int found = 0;
        for (int n = r.after + 1; n <= last && found == 0; ++n) {
            if (taken.contains(n))
                continue;
            if (matches(journal->document(kept, n).toVariantMap(), r))
                found = n;
        }
        const bool ok = found > 0 ? ledger->confirm(r.id, found) : ledger->remove(r.id);
        if (!ok) {
            finish(false, ledger->lastError());
            return;
        }
        if (found > 0)
            taken << found;
    }
    pending.clear();
    finish(true, QString());
}

void ReturnCheck::finish(bool ok, const QString& error)
{
    // Cleared before the signal, so a directly connected slot already sees the check as ended.
    running = false;
    emit finished(ok, error);
}
