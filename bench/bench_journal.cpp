// The journal's figures: the download against a bare client making the same requests with the
// same number in flight, and a store of 100,000 documents: how fast it fills, its file's size per
// document, the first rows of the journal page on screen and each keystroke of a filter until the
// table shows the result, and the count of the documents found, which the page runs on the window's
// thread once typing pauses for 300 ms: its own time, and what it does to a keystroke that comes while
// it runs. Prints figures; passes or fails nothing.
//   parvelin_bench_journal [--documents N] [--slow-documents N] [--store N]

#include "auxkitcore.h"
#include "httpsaccessmanager.h"
#include "journaldownloader.h"
#include "journalmodel.h"
#include "journalpage.h"
#include "shiftsummariestab.h"
#include "journalstore.h"
#include "simdocuments.h"
#include "simrequest.h"
#include "simulatorprocess.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProgressBar>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// In milliseconds, ten minutes: the longest a download run waits for its end.
const int HangGuard = 600000;

// Flushed line by line, so that a figure shows at once even when the output goes to a pipe or a
// file, where stdout would otherwise hold it back.
void line(const QString& text)
{
    std::printf("%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

// Takes a copy, as sorting would disturb the caller's order. An even count gives the mean of the
// middle two: 1, 2, 4, 9 gives 3. An empty list gives 0.
double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The floor: Qt's access manager alone, the same document requests, |inFlight| at a time, each
// answer doing the least the program must do with it: asked for as gzip, inflated, its JSON parsed
// and the document looked up in it; then dropped.
double bareClient(const SimulatorProcess& sim, int from, int to, int inFlight)
{
    QNetworkAccessManager manager;
    const QByteArray credentials
        = "Basic " + (sim.cashier() + QLatin1Char(':') + sim.password()).toUtf8().toBase64();
    int next = from;
    int done = 0;
    int parsed = 0;
    const int total = to - from + 1;
    QEventLoop loop;
    // Sends one request, whose answer in turn sends the next, so the number in flight stays level
    // until the documents run out. It is a std::function because the lambda has to name itself.
    std::function<void()> send = [&] {
        if (next > to)
            return;
        QUrl url(sim.url(QStringLiteral("/fiscaldoc.json")));
        // The query the program sends: without the register's model the server answers with an
        // error of a hundred bytes instead of the document.
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("brief"), QStringLiteral("0"));
        query.addQueryItem(QStringLiteral("clientid"), sim.client());
        query.addQueryItem(QStringLiteral("frmodel"), QStringLiteral("200"));
        query.addQueryItem(QStringLiteral("frserial"), sim.serial());
        query.addQueryItem(QStringLiteral("number"), QString::number(next++));
        url.setQuery(query);
        QNetworkRequest request(url);
        request.setRawHeader("Authorization", credentials);
        request.setRawHeader("Accept-Encoding", "gzip");
        QNetworkReply* reply = manager.get(request);
        // finished comes after a failed request too, so errors still count towards |done| and the
        // loop can end; they are merely missing from |parsed|. |reply| is captured by value, since
        // the local of send() is gone by the time the answer arrives.
        QObject::connect(reply, &QNetworkReply::finished, &loop, [&, reply] {
            QByteArray body = reply->readAll();
            if (reply->rawHeader("Content-Encoding").contains("gzip"))
                body = auxkit::GzipStreamWrapper::gzuncompress(body);
            if (QJsonDocument::fromJson(body).object().value(QStringLiteral("document")).isObject())
                ++parsed;
            // The reply is still emitting its signal here, so it must not be deleted on the spot.
            reply->deleteLater();
            if (++done == total)
                loop.quit();
            else
                send();
        });
    };
    QElapsedTimer clock;
    clock.start();
    // Opens the window of requests. With fewer documents than |inFlight| the surplus calls find
    // nothing left to send and return.
    for (int i = 0; i < inFlight; ++i)
        send();
    QTimer::singleShot(HangGuard, &loop, &QEventLoop::quit);
    loop.exec();
    // Documents over seconds: 10,000 in 4e9 ns are 2,500 a second. Answers without a document are
    // in the rate as well, hence the line printed when |parsed| falls short.
    const double perSecond = total / (clock.nsecsElapsed() / 1e9);
    if (parsed != total)
        line(QStringLiteral("bare client: %1 of %2 answers held a document").arg(parsed).arg(total));
    return perSecond;
}

// The program's own client making the same requests, |inFlight| at a time, results dropped: what
// the client itself costs beside the bare one.
double programClient(const SimulatorProcess& sim, int from, int to, int inFlight, bool json)
{
    HttpsAccessManager client;
    const FsRequest base = simRequest(sim, QString(), QStringLiteral("HTTP"));
    int next = from;
    int done = 0;
    const int total = to - from + 1;
    QEventLoop loop;
    // The same sliding window as in bareClient(), but the client reports through its own signals,
    // so the next request is sent from ended() and not from a reply.
    const auto send = [&] {
        if (next <= to) {
            if (json)
                client.docGetJson(JournalDownloader::documentRequest(base, next++));
            else
                client.docGetRequest(JournalDownloader::documentRequest(base, next++));
        }
    };
    // Connected to both result signals and to the error signal, so a failed request also makes
    // room for the next one and the count still reaches |total|.
    const auto ended = [&] {
        if (++done == total)
            loop.quit();
        else
            send();
    };
    QObject::connect(&client, &HttpsAccessManager::resultReady, &loop, ended);
    QObject::connect(&client, &HttpsAccessManager::documentJsonReady, &loop, ended);
    QObject::connect(&client, &HttpsAccessManager::errorOccurred, &loop, ended);
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < inFlight; ++i)
        send();
    QTimer::singleShot(HangGuard, &loop, &QEventLoop::quit);
    loop.exec();
    return total / (clock.nsecsElapsed() / 1e9);
}

// Downloads from document |from| on into the store at |file| and returns documents stored per
// second. The caller passes a new file: the rate is worked out from all the store holds at the
// end, so documents already there would raise it.
double journalDownload(const SimulatorProcess& sim, int from, int inFlight, const QString& file, int* stored)
{
    JournalStore store(file);
    store.open();
    HttpsAccessManager client;
    JournalDownloader downloader(&store, &client);
    downloader.setInFlight(inFlight);
    // Set up before start(), so that the signal cannot slip by before anyone listens.
    QSignalSpy finished(&downloader, &JournalDownloader::finished);
    JournalDownloader::Start start;
    start.mode = JournalDownloader::Start::FromNumber;
    start.number = from;
    QElapsedTimer clock;
    // The store is open by now, so the figure covers the download and the storing but not the
    // opening.
    clock.start();
    downloader.start(simRequest(sim, QString(), QStringLiteral("HTTP")), start);
    finished.wait(HangGuard);
    // Read before the store is counted, which keeps the count out of the time.
    const double seconds = clock.nsecsElapsed() / 1e9;
    *stored = store.count();
    return *stored / seconds;
}

void downloadFigures(int documents, const QStringList& simArgs, const QString& title)
{
    SimulatorProcess sim;
    if (!sim.start(QStringList { QStringLiteral("--documents"), QString::number(documents) } + simArgs)) {
        line(QStringLiteral("%1: the simulator did not start").arg(title));
        return;
    }
    QTemporaryDir dir;
    const int inFlight = JournalDownloader::DefaultInFlight;
    // The floor first, then the journal, then the floor again: the better floor counts.
    const double floorA = bareClient(sim, 1, documents, inFlight);
    int stored = 0;
    const double journal
        = journalDownload(sim, 1, inFlight, dir.filePath(QStringLiteral("j.sqlite")), &stored);
    const double floorB = bareClient(sim, 1, documents, inFlight);
    const double floor = std::max(floorA, floorB);
    const double program = programClient(sim, 1, documents, inFlight, false);
    const double programJson = programClient(sim, 1, documents, inFlight, true);
    line(QStringLiteral("%1: %2 documents, %3 in flight: journal %4 doc/s (stored %5), bare client %6 doc/s, "
                        "ratio %7 (goal >= 0.9); the program's client alone %8 doc/s (%9 as JSON objects)")
             .arg(title)
             .arg(documents)
             .arg(inFlight)
             .arg(journal, 0, 'f', 0)
             .arg(stored)
             .arg(floor, 0, 'f', 0)
             .arg(journal / floor, 0, 'f', 2)
             .arg(program, 0, 'f', 0)
             .arg(programJson, 0, 'f', 0));
}

// Paints of a widget counted, to know when the table has shown what it holds.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(QWidget* w) { w->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        // Counted as the event arrives, before the widget has drawn. The waiting loops look at the
        // count only after processEvents() returns, when the drawing is over. The base class then
        // returns false, which lets the event through to the widget.
        if (e->type() == QEvent::Paint)
            ++paints;
        return QObject::eventFilter(o, e);
    }
};

// The page's count of the documents found, run by its own single-shot timer once typing pauses:
// each count timed from the timer's event to the end of its handling (the count read from the store
// and put into its label).
class CountWatch : public QObject {
public:
    explicit CountWatch(JournalPage& page)
    {
        for (QTimer* t : page.findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (t->isSingleShot() && t->interval() == 300)
                timer = t;
        }
        if (!timer)
            return;
        timer->installEventFilter(this);
        // Connected after the page's own handler, so it runs once the count is in the label.
        connect(timer, &QTimer::timeout, this, [this] {
            last = clock.nsecsElapsed() / 1e6;
            ++counts;
        });
    }
    QTimer* timer = nullptr;
    int counts = 0;
    double last = 0;
    // Called as a count starts.
    std::function<void()> onStart;

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (o == timer && e->type() == QEvent::Timer) {
            clock.start();
            if (onStart)
                onStart();
        }
        return QObject::eventFilter(o, e);
    }

private:
    QElapsedTimer clock;
};

// Runs the event loop until |done|; false when the guard's time passes first.
bool waitFor(const std::function<bool()>& done)
{
    QElapsedTimer guard;
    guard.start();
    while (!done()) {
        if (guard.elapsed() > HangGuard)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

void storeFigures(int documents)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("journal.sqlite"));
    SimRegister::Identity id;
    id.serial = QStringLiteral("0491000000010203");
    id.regNumber = QStringLiteral("0000000001024815");
    id.inn = QStringLiteral("7700000000");
    id.fsNumber = QStringLiteral("9999078900004321");
    id.userName = QStringLiteral("ООО \"Ромашка\"");
    id.address = QStringLiteral("г. Москва, ул. Учебная, д. 1");
    id.place = QStringLiteral("Магазин \"Ромашка\", касса 1");
    id.cashierName = QStringLiteral("Старший кассир Петрова Е. В.");
    id.cashierInn = QStringLiteral("770000000012");
    const SimDocumentSeries series(id, documents, QDateTime::currentDateTime());
    qint64 jsonBytes = 0;
    {
        JournalStore store(file);
        store.open();
        QElapsedTimer clock;
        clock.start();
        QVector<JournalRecord> batch;
        qint64 storing = 0;
        for (int n = 1; n <= documents; ++n) {
            batch.append(JournalRecord::fromDocument(series.document(n)));
            jsonBytes += batch.constLast().json.size();
            if (batch.size() == 1000 || n == documents) {
                QElapsedTimer adding;
                adding.start();
                store.add(batch);
                storing += adding.nsecsElapsed();
                batch.clear();
            }
        }
        line(QStringLiteral("store: %1 documents made in %2 s, stored in %3 s (%4 doc/s stored)")
                 .arg(documents)
                 .arg((clock.nsecsElapsed() - storing) / 1e9, 0, 'f', 1)
                 .arg(storing / 1e9, 0, 'f', 1)
                 .arg(documents / (storing / 1e9), 0, 'f', 0));
        QSqlQuery(store.database()).exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
    const qint64 size = QFileInfo(file).size();
    line(QStringLiteral(
        "store: file %1 MB, %2 bytes per document (the JSON as received: %3 bytes per document)")
             .arg(size / 1048576.0, 0, 'f', 1)
             .arg(size / documents)
             .arg(jsonBytes / documents));

    // The page on a store of that size: opened, then shown, until the table has painted its rows.
    JournalStore store(file);
    QElapsedTimer clock;
    clock.start();
    store.open();
    HttpsAccessManager client;
    JournalDownloader downloader(&store, &client);
    JournalPage page(&store, &downloader, [] { return FsRequest(); });
    page.resize(1200, 700);
    PaintWatch watch(page.table()->viewport());
    page.show();
    while (watch.paints == 0 || page.model()->rowCount() == 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    line(QStringLiteral("page: first rows on screen %1 ms after opening the store (goal <= 200 ms)")
             .arg(clock.nsecsElapsed() / 1e6, 0, 'f', 1));

    // Keystrokes into the find line (an item name) and into the total field: each until the
    // table has painted the result. Then the same text typed twice more with the page's count
    // after each letter: once a letter each time the count is done (the count's own time), once
    // each letter as the count of the one before starts, which is when a user who pauses 300 ms
    // between letters types it (the keystroke waits the count out).
    CountWatch count(page);
    if (!count.timer)
        line(QStringLiteral("page: the count's timer was not found; no count figures"));
    const auto key = [](QWidget* field, QChar c, bool post) {
        // As the keyboard gives a letter of any alphabet: a key event with its text.
        if (post) {
            QCoreApplication::postEvent(
                field, new QKeyEvent(QEvent::KeyPress, 0, Qt::NoModifier, QString(c)));
            QCoreApplication::postEvent(
                field, new QKeyEvent(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c)));
            return;
        }
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(field, &press);
        QApplication::sendEvent(field, &release);
    };
    std::vector<double> clearedCounts;
    const auto counted = [&](int before) { return !count.timer || count.counts > before; };
    const auto clear = [&](QWidget* field) {
        const int before = count.counts;
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(field, Qt::Key_Delete);
        QCoreApplication::processEvents();
        // The empty field's count, so that it runs before the next figure.
        if (waitFor([&] { return counted(before); }) && count.timer)
            clearedCounts.push_back(count.last);
    };
    const auto found = [&] { return page.findChild<QLabel*>(QStringLiteral("lJournalCount"))->text(); };
    const auto typeInto = [&](QWidget* field, const QString& text, const QString& what) {
        std::vector<double> times;
        QElapsedTimer sinceLast;
        int countsBefore = count.counts;
        for (const QChar c : text) {
            const int before = watch.paints;
            QElapsedTimer k;
            k.start();
            key(field, c, false);
            while (watch.paints == before)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            times.push_back(k.nsecsElapsed() / 1e6);
            sinceLast.start();
        }
        line(QStringLiteral("page: %1 \"%2\": per keystroke median %3 ms, slowest %4 ms, %5 rows shown "
                            "(goal <= 50 ms)")
                 .arg(what, text)
                 .arg(median(times), 0, 'f', 1)
                 .arg(*std::max_element(times.begin(), times.end()), 0, 'f', 1)
                 .arg(page.model()->rowCount()));
        if (!count.timer) {
            clear(field);
            return;
        }
        waitFor([&] { return counted(countsBefore); });
        line(QStringLiteral("page: %1 \"%2\": the count once typing paused: %3 ms on the window's thread, "
                            "\"%4\" %5 ms after the last keystroke's table was painted")
                 .arg(what, text)
                 .arg(count.last, 0, 'f', 1)
                 .arg(found())
                 .arg(sinceLast.nsecsElapsed() / 1e6, 0, 'f', 0));
        clear(field);

        // A letter each time the count of the one before is done.
        std::vector<double> paused;
        std::vector<double> counts;
        for (const QChar c : text) {
            const int before = watch.paints;
            countsBefore = count.counts;
            QElapsedTimer k;
            k.start();
            key(field, c, false);
            waitFor([&] { return watch.paints > before; });
            paused.push_back(k.nsecsElapsed() / 1e6);
            waitFor([&] { return counted(countsBefore); });
            counts.push_back(count.last);
        }
        clear(field);

        // Each letter as the count of the one before starts: it waits in the queue until the
        // count is done.
        std::vector<double> during;
        int next = 1;
        int paintsAtKey = 0;
        bool keyIn = false;
        QElapsedTimer k;
        count.onStart = [&] {
            if (next >= text.size())
                return;
            paintsAtKey = watch.paints;
            keyIn = true;
            k.start();
            key(field, text.at(next++), true);
        };
        {
            const int before = watch.paints;
            key(field, text.at(0), false);
            waitFor([&] { return watch.paints > before; });
        }
        while (next < text.size() || keyIn) {
            if (!waitFor([&] { return keyIn && watch.paints > paintsAtKey; }))
                break;
            during.push_back(k.nsecsElapsed() / 1e6);
            keyIn = false;
        }
        count.onStart = nullptr;
        countsBefore = count.counts;
        waitFor([&] { return counted(countsBefore); });
        line(QStringLiteral("page: %1 \"%2\", a letter once the count is done: per keystroke median %3 ms, "
                            "slowest %4 ms; the count after each letter median %5 ms, slowest %6 ms; "
                            "a letter as the count of the one before starts: per keystroke median %7 ms, "
                            "slowest %8 ms (goal <= 50 ms)")
                 .arg(what, text)
                 .arg(median(paused), 0, 'f', 1)
                 .arg(*std::max_element(paused.begin(), paused.end()), 0, 'f', 1)
                 .arg(median(counts), 0, 'f', 1)
                 .arg(*std::max_element(counts.begin(), counts.end()), 0, 'f', 1)
                 .arg(median(during), 0, 'f', 1)
                 .arg(during.empty() ? 0 : *std::max_element(during.begin(), during.end()), 0, 'f', 1));
        clear(field);
    };
    typeInto(page.findChild<QLineEdit*>(QStringLiteral("leJournalFind")), QStringLiteral("молоко"),
        QStringLiteral("item name"));
    typeInto(page.findChild<QLineEdit*>(QStringLiteral("leJournalFind")), QStringLiteral("грибы"),
        QStringLiteral("rare item name"));
    typeInto(page.findChild<QLineEdit*>(QStringLiteral("leJournalTotalFrom")), QStringLiteral("449,9"),
        QStringLiteral("total"));
    typeInto(page.findChild<QLineEdit*>(QStringLiteral("leJournalSign")), QStringLiteral("1234567"),
        QStringLiteral("fiscal sign"));
    if (!clearedCounts.empty())
        line(QStringLiteral("page: the count once a field is cleared (every document found): median %1 ms, "
                            "slowest %2 ms on the window's thread (%3 counts)")
                 .arg(median(clearedCounts), 0, 'f', 1)
                 .arg(*std::max_element(clearedCounts.begin(), clearedCounts.end()), 0, 'f', 1)
                 .arg(clearedCounts.size()));

    // The shift summaries of the whole journal, on their thread: the window's longest wait
    // between two events while they are reckoned, the time to the table, and how soon "Отмена"
    // is honoured once a reckoning is under way.
    auto* tabs = page.findChild<QTabWidget*>(QStringLiteral("twJournal"));
    auto* summaries = page.findChild<ShiftSummariesTab*>();
    auto* progress = page.findChild<QProgressBar*>(QStringLiteral("prJournalSummaries"));
    QSignalSpy reckoned(summaries, &ShiftSummariesTab::finished);
    QElapsedTimer reckoning;
    reckoning.start();
    tabs->setCurrentWidget(summaries);
    double longestWait = 0;
    while (reckoned.isEmpty()) {
        QElapsedTimer wait;
        wait.start();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        longestWait = qMax(longestWait, wait.nsecsElapsed() / 1e6);
    }
    line(QStringLiteral("page: shift summaries of %1 documents in %2 s; the window answered within %3 ms "
                        "meanwhile (goal <= 100 ms)")
             .arg(store.count())
             .arg(reckoning.nsecsElapsed() / 1e9, 0, 'f', 1)
             .arg(longestWait, 0, 'f', 1));
    tabs->setCurrentIndex(0);
    reckoned.clear();
    tabs->setCurrentWidget(summaries);
    // Stopped midway: once the reckoning has read a fifth of the documents.
    while (progress->maximum() == 0 || progress->value() < progress->maximum() / 5)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    QElapsedTimer stopping;
    stopping.start();
    summaries->cancel();
    reckoned.wait(HangGuard);
    line(QStringLiteral("page: \"Отмена\" of the shift summaries honoured in %1 ms (goal <= 100 ms)")
             .arg(stopping.nsecsElapsed() / 1e6, 0, 'f', 1));
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    int documents = 10000;
    int slowDocuments = 2000;
    int storeDocuments = 100000;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--documents"))
            documents = args.at(i + 1).toInt();
        else if (args.at(i) == QLatin1String("--slow-documents"))
            slowDocuments = args.at(i + 1).toInt();
        else if (args.at(i) == QLatin1String("--store"))
            storeDocuments = args.at(i + 1).toInt();
    }
    if (documents > 0)
        downloadFigures(documents, {}, QStringLiteral("download"));
    if (slowDocuments > 0)
        downloadFigures(slowDocuments,
            { QStringLiteral("--fault"), QStringLiteral("slow"), QStringLiteral("--slow-ms"),
                QStringLiteral("50") },
            QStringLiteral("download, every answer 50 ms late"));
    if (storeDocuments > 0)
        storeFigures(storeDocuments);
    return 0;
}
