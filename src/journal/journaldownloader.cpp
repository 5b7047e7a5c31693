#include "journaldownloader.h"

#include "abstracthttpsreplyhandler.h"
#include "errorwording.h"
#include "fsoperation.h"
#include "httpsaccessmanager.h"
#include "journal.h"
#include "journalwriter.h"

#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>

namespace {

Q_LOGGING_CATEGORY(downloadLog, "parvelin.journal.download")

const QString NumberParam = QStringLiteral("number");
// Documents written to the file in one transaction, at the latest after flushMs.
const int flushBatch = 64;
const int flushMs = 300;
// Transport failures in a row, per request in flight, after which the server is left alone.
const int failuresPerSlot = 3;
// Without a start given and nothing stored: this many days back.
const int defaultDays = 30;

int numberOf(const FsRequest& req)
{
    return req.params().value(NumberParam).toInt();
}

QString dateTimeOf(const QVariantMap& document)
{
    const QVariantMap data = document.contains(QStringLiteral("data"))
        ? document.value(QStringLiteral("data")).toMap()
        : document;
    for (const QVariant& p : data.value(QStringLiteral("fiscprops")).toList()) {
        const QVariantMap prop = p.toMap();
        if (prop.value(QStringLiteral("tag")).toInt() == 1012)
            return prop.value(QStringLiteral("value")).toString().trimmed();
    }
    return QString();
}

// The server answered, but what it sent cannot be read.
bool isUnreadableAnswer(const FsError& error)
{
    return error.code() == JsonParseError || error.code() == GzipDecodeError;
}

// A failure of the way to the server, or of the server as a whole, rather than its answer about
// the document: the network layer's codes (QNetworkReply::NetworkError) for the connection and
// for the server's own failures, the client's for replies that did not come whole, and answers
// that cannot be read.
bool isTransportFailure(const FsError& error)
{
    const qlonglong code = error.code();
    return (code >= QNetworkReply::ConnectionRefusedError && code <= QNetworkReply::UnknownNetworkError
               && code != QNetworkReply::OperationCanceledError)
        || (code >= QNetworkReply::InternalServerError && code <= QNetworkReply::UnknownServerError
            && code != QNetworkReply::ServiceUnavailableError)
        || code == NoReplyError || code == TruncatedBodyError || isUnreadableAnswer(error);
}

// The server says it has more than it can take just now.
bool isBusy(const FsError& error)
{
    return error.code() == QNetworkReply::ServiceUnavailableError;
}

} // namespace

JournalDownloader::JournalDownloader(Journal* journal, HttpsAccessManager* httpClient, QObject* parent)
    : QObject(parent)
    , store(journal)
    , client(httpClient)
{
    qRegisterMetaType<JournalDownloader::Progress>("JournalDownloader::Progress");
    qRegisterMetaType<JournalDownloader::Result>("JournalDownloader::Result");
    connect(client, &HttpsAccessManager::resultReady, this, &JournalDownloader::onResult);
    connect(client, &HttpsAccessManager::errorOccurred, this, &JournalDownloader::onFailure);
    connect(client, &HttpsAccessManager::documentJsonReady, this, &JournalDownloader::onDocument);
    flushTimer.setSingleShot(true);
    flushTimer.setInterval(flushMs);
    connect(&flushTimer, &QTimer::timeout, this, &JournalDownloader::flush);
}

JournalDownloader::~JournalDownloader()
{
    // What came in is kept, whatever ends the program: the writer finishes its batches first.
    flush();
    writer.reset();
}

void JournalDownloader::setInFlight(int count)
{
    limit = qBound(1, count, MaxInFlight);
}

FsRequest JournalDownloader::documentRequest(const FsRequest& base, int number)
{
    FsRequest req = base;
    FsOperation::of(FsOperation::GetDocument).applyTo(req);
    req.setParams({ { NumberParam, QVariant(number) } });
    return req;
}

QString JournalDownloader::holdings(Journal& journal, const QString& serial)
{
    const int lastStored = journal.lastNumber(serial);
    if (lastStored <= 0 && journal.firstWanted(serial) <= 0)
        return tr("Журнал кассы ЗН %1 пуст.").arg(serial);
    QVector<int> missing;
    int first = journal.firstWanted(serial);
    if (first > 0) {
        missing = journal.missingNumbers(serial);
    } else {
        const QVector<int> stored = journal.storedNumbers(serial, 1, lastStored);
        first = stored.isEmpty() ? lastStored : stored.constFirst();
        int at = 0;
        for (int n = first; n <= lastStored; ++n) {
            if (at < stored.size() && stored.at(at) == n)
                ++at;
            else
                missing.append(n);
        }
    }
    const int last = qMax(lastStored, missing.isEmpty() ? 0 : missing.constLast());
    const QString range = first == last ? tr("ФД %1").arg(first) : tr("ФД %1–%2").arg(first).arg(last);
    if (missing.isEmpty())
        return tr("Журнал кассы ЗН %1: %2, пропусков нет.").arg(serial, range);
    // The gaps as spans, the first few of them.
    QStringList spans;
    int shown = 0;
    for (int i = 0; i < missing.size();) {
        int j = i;
        while (j + 1 < missing.size() && missing.at(j + 1) == missing.at(j) + 1)
            ++j;
        if (shown++ < 10)
            spans << (i == j ? QString::number(missing.at(i))
                             : QStringLiteral("%1–%2").arg(missing.at(i)).arg(missing.at(j)));
        i = j + 1;
    }
    if (shown > spans.size())
        spans << QStringLiteral("…");
    return tr("Журнал кассы ЗН %1: %2, пропущено документов: %3 (ФД %4).")
        .arg(serial, range)
        .arg(missing.size())
        .arg(spans.join(QStringLiteral(", ")));
}

void JournalDownloader::start(const FsRequest& request, const Start& start)
{
    if (running || ending)
        return;
    running = true;
    base = request;
    from = start;
    serial = request.serial().trimmed();
    lastNumber = 0;
    planFirst = 0;
    queue.clear();
    next = 0;
    sent.clear();
    retried.clear();
    unwritten.clear();
    ending = false;
    if (!writer) {
        writer = std::make_unique<JournalWriter>(store->opener());
        connect(writer.get(), &JournalWriter::written, this, &JournalDownloader::writtenBatch);
    }
    result = Result();
    progress = Progress();
    noticeSeen = store->notice();
    failuresInRow = 0;
    clock.start();
    phase = Phase::Status;
    emit stageChanged(tr("Запрос статуса кассы…"));
    FsRequest status = base;
    FsOperation::of(FsOperation::Status).applyTo(status);
    status.setParams({});
    client->getStatus(status);
}

void JournalDownloader::cancel()
{
    if (!running)
        return;
    end(QString(), true);
}

void JournalDownloader::onResult(FsOutcome outcome)
{
    if (!running)
        return;
    const QVariantMap reply = outcome.result();
    if (phase == Phase::Status && outcome.operation() == FsOperation::Status) {
        statusArrived(reply);
        return;
    }
    if (outcome.operation() != FsOperation::GetDocument)
        return;
    const int number = numberOf(outcome.request());
    if (phase == Phase::Search) {
        // Written at once: the search reads the stored time of what it fetched.
        const JournalRecord record = JournalRecord::fromDocument(QJsonObject::fromVariantMap(reply), serial);
        if (record.number == number && record.serial == serial) {
            const int added = store->add(QVector<JournalRecord> { record });
            if (added < 0) {
                end(store->lastError());
                return;
            }
            result.stored += added;
        }
        searchArrived(number, dateTimeOf(reply));
    }
}

void JournalDownloader::onDocument(FsRequest request, QJsonObject document)
{
    if (!running || phase != Phase::Fetch || request.operation() != FsOperation::GetDocument)
        return;
    const int number = numberOf(request);
    if (!sent.remove(number))
        return;
    failuresInRow = 0;
    documentArrived(number, document);
    ++progress.done;
    reportProgress();
    fillWindow();
}

void JournalDownloader::onFailure(FsError error)
{
    if (!running || error.code() == RequestCanceledError)
        return;
    const QString words = ErrorWording::of(error).joined();
    if (phase == Phase::Status && error.request().operation() == FsOperation::Status) {
        end(tr("Не удалось получить статус кассы: %1").arg(words));
        return;
    }
    if (error.request().operation() != FsOperation::GetDocument)
        return;
    const int number = numberOf(error.request());
    if (phase == Phase::Search) {
        end(tr("Не удалось найти первый документ: документ ФД № %1 не получен: %2").arg(number).arg(words));
        return;
    }
    if (phase != Phase::Fetch || !sent.remove(number))
        return;
    if (isBusy(error) && !retried.contains(number)) {
        // One request fewer at a time from now on, and this one again later.
        retried.insert(number);
        limit = qMax(1, limit - 1);
        queue.append(number);
        fillWindow();
        return;
    }
    documentFailed(number, words);
    ++progress.done;
    reportProgress();
    if (isTransportFailure(error) && ++failuresInRow >= failuresPerSlot * limit) {
        if (isUnreadableAnswer(error))
            end(tr(
                "Ответы сервера не читаются: загрузка остановлена. Полученные документы сохранены; следующая "
                "загрузка продолжит с того же места. Последняя ошибка: %1")
                    .arg(words));
        else
            end(tr("Сервер не отвечает: загрузка остановлена. Полученные документы сохранены; следующая "
                   "загрузка "
                   "продолжит с того же места. Последняя ошибка: %1")
                    .arg(words));
        return;
    }
    if (!isTransportFailure(error))
        failuresInRow = 0;
    fillWindow();
}

void JournalDownloader::statusArrived(const QVariantMap& status)
{
    const QVariantMap box = status.value(QStringLiteral("cashboxStatus")).toMap().isEmpty()
        ? status
        : status.value(QStringLiteral("cashboxStatus")).toMap();
    const QString statusSerial = box.value(QStringLiteral("serial")).toString().trimmed();
    if (!statusSerial.isEmpty())
        serial = statusSerial;
    if (serial.isEmpty())
        serial = store->serialFor(base.regNumber(), base.inn());
    if (serial.isEmpty()) {
        end(tr("Сервер не назвал заводской номер кассы: журнал не знает, чьи это документы."));
        return;
    }
    result.serial = serial;
    bool ok = false;
    lastNumber
        = box.value(QStringLiteral("fsStatus")).toMap().value(QStringLiteral("lastDocNumber")).toInt(&ok);
    if (!ok || lastNumber < 0) {
        end(tr("В статусе кассы нет номера последнего документа."));
        return;
    }
    switch (from.mode) {
    case Start::FromNumber:
        beginFetch(qMax(1, from.number));
        return;
    case Start::FromLastStored:
        // After a download has set out once, the journal is kept whole from where that one
        // began: what is new, and every gap below the last stored (missingNumbers). Documents that
        // came in one by one (a shift's opening report, one fetched by its number) start nothing:
        // the first download is of the last 30 days, whatever is stored.
        if (const int first = store->firstWanted(serial); first > 0) {
            beginFetch(qMax(first, store->lastNumber(serial) + 1));
            return;
        }
        from.date = QDate::currentDate().addDays(-defaultDays);
        break;
    case Start::FromDate:
        break;
    }
    // The first document of that day: numbers grow with time, so halving the numbers finds it in
    // at most 17 fetches among a hundred thousand (each kept, as every fetched document is).
    searchFrom = QDateTime(from.date, QTime(0, 0)).toString(Qt::ISODate);
    searchLow = 1;
    searchHigh = lastNumber + 1; // lastNumber + 1: none of that day or later
    phase = Phase::Search;
    emit stageChanged(
        tr("Поиск первого документа за %1…").arg(from.date.toString(QStringLiteral("dd.MM.yyyy"))));
    searchNext();
}

void JournalDownloader::searchNext()
{
    while (searchLow < searchHigh) {
        const int mid = searchLow + (searchHigh - searchLow) / 2;
        const QString known = store->timeOf(serial, mid);
        if (known.isEmpty()) {
            client->docGetRequest(documentRequest(base, mid));
            return;
        }
        if (known >= searchFrom)
            searchHigh = mid;
        else
            searchLow = mid + 1;
    }
    beginFetch(searchLow);
}

void JournalDownloader::searchArrived(int number, const QString& dateTime)
{
    if (!dateTime.isEmpty() && dateTime >= searchFrom)
        searchHigh = number;
    else
        searchLow = number + 1;
    searchNext();
}

void JournalDownloader::beginFetch(int first)
{
    phase = Phase::Fetch;
    planFirst = first;
    if (first <= lastNumber && !store->addWanted(serial, first, lastNumber)) {
        end(store->lastError());
        return;
    }
    // What this download wants and whatever an earlier one left: gaps, noted failures.
    queue = store->missingNumbers(serial, lastNumber);
    if (store->notice() != noticeSeen) {
        // A read or write of this thread's journal found its file damaged: it went aside and
        // a new one was started. What this download wants is noted there, and the writer's
        // journal opens the new file too.
        noticeSeen = store->notice();
        result.damaged = noticeSeen;
        writer.reset();
        writer = std::make_unique<JournalWriter>(store->opener());
        connect(writer.get(), &JournalWriter::written, this, &JournalDownloader::writtenBatch);
        if (first <= lastNumber && !store->addWanted(serial, first, lastNumber)) {
            end(store->lastError());
            return;
        }
        queue = store->missingNumbers(serial, lastNumber);
    }
    next = 0;
    progress.total = queue.size();
    clock.restart();
    emit stageChanged(tr("Загрузка документов…"));
    reportProgress();
    fillWindow();
}

void JournalDownloader::fillWindow()
{
    while (running && sent.size() < limit && next < queue.size()) {
        const int number = queue.at(next++);
        sent.insert(number);
        // Its JSON as parsed: the writer reads a few values of it and stores it as it is.
        client->docGetJson(documentRequest(base, number));
    }
    if (running && sent.isEmpty() && next >= queue.size())
        end();
}

void JournalDownloader::documentArrived(int number, const QJsonObject& document)
{
    // The number here; the register and the rest on the writer's thread.
    const QVariant docNumber
        = document.value(QStringLiteral("data")).toObject().value(QStringLiteral("docNumber")).toVariant();
    bool ok = false;
    const int got = docNumber.toInt(&ok);
    if (!ok || got <= 0) {
        // A success with nothing in it is a failure of that number like any other: noted, and
        // asked for again by the next download.
        documentFailed(number, tr("сервер ответил без документа"));
        return;
    }
    if (got != number) {
        documentFailed(number, tr("сервер прислал документ № %1 вместо № %2").arg(got).arg(number));
        return;
    }
    unwritten.append(document);
    if (unwritten.size() >= flushBatch)
        flush();
    else if (!flushTimer.isActive())
        flushTimer.start();
}

void JournalDownloader::documentFailed(int number, const QString& reason)
{
    qCWarning(downloadLog).noquote() << "document" << number << "of" << serial << "not fetched:" << reason;
    result.failed.insert(number, reason);
    store->noteFailure(serial, number, reason);
}

void JournalDownloader::flush()
{
    flushTimer.stop();
    if (unwritten.isEmpty() || !writer)
        return;
    writer->write(serial, unwritten);
    unwritten.clear();
}

void JournalDownloader::writtenBatch(
    int added, QVector<int> refused, QString why, QString error, QString damaged)
{
    result.stored += added;
    if (!damaged.isEmpty()) {
        result.damaged = damaged;
        // The writer wrote this batch into the new file; the rest of the download goes there too.
        // Whatever error came with it was the old file's.
        replan();
        error.clear();
    }
    for (const int number : refused)
        documentFailed(number, why);
    if (!error.isEmpty()) {
        if (result.error.isEmpty())
            result.error = error;
        if (running)
            end(error);
    }
    finishWhenWritten();
}

void JournalDownloader::replan()
{
    // This thread's journal still reads the file that went aside: it opens the new one.
    store->close();
    if (!store->open()) {
        if (running)
            end(store->lastError());
        return;
    }
    noticeSeen = store->notice();
    if (planFirst > 0 && planFirst <= lastNumber)
        store->addWanted(serial, planFirst, lastNumber);
    if (!running)
        return;
    // What the new file lacks, less what is in flight now; what waits to be written or is on its
    // way to the writer may come twice, and is stored once.
    QVector<int> replanned;
    for (const int number : store->missingNumbers(serial, lastNumber)) {
        if (!sent.contains(number))
            replanned.append(number);
    }
    queue = replanned;
    next = 0;
    progress.total = progress.done + sent.size() + queue.size();
    qCWarning(downloadLog).noquote() << "journal set aside during the download;" << queue.size()
                                     << "documents to fetch into the new one";
    reportProgress();
    fillWindow();
}

void JournalDownloader::finishWhenWritten()
{
    if (!ending || (writer && writer->pending() > 0))
        return;
    ending = false;
    reportProgress();
    emit finished(result);
}

void JournalDownloader::end(const QString& error, bool cancelled)
{
    running = false;
    phase = Phase::Idle;
    // Cancelled or stopped: the requests still out are of no use now.
    if (!sent.isEmpty() && client)
        client->abortAll();
    sent.clear();
    flush();
    result.cancelled = cancelled;
    if (result.error.isEmpty())
        result.error = error;
    // Finished once the writer has stored what was handed to it.
    ending = true;
    finishWhenWritten();
}

void JournalDownloader::reportProgress()
{
    const double seconds = clock.isValid() ? clock.nsecsElapsed() / 1e9 : 0;
    progress.perSecond = seconds > 0 ? progress.done / seconds : 0;
    progress.secondsLeft = progress.perSecond > 0
        ? static_cast<int>((progress.total - progress.done) / progress.perSecond + 0.5)
        : -1;
    emit progressChanged(progress);
}
