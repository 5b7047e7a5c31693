#pragma once

#include "fserror.h"
#include "fsoutcome.h"
#include "fsrequest.h"
#include "journalrecord.h"

#include <QDate>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QVector>

#include <memory>

class HttpsAccessManager;
class Journal;
class JournalWriter;

// Fetches a register's documents into the journal: from the last one stored (or a number or a
// date the user picks; with nothing stored yet, the last 30 days) up to the status's last
// document number, several at a time. What one download sets out to fetch is noted in the store
// first, so that a download cancelled, failed or cut off by the program's end is taken up by the
// next one where it stopped, and nothing stored is fetched again. A number the server does not
// give is noted with its reason and fetched again by the next download.
//
// The server's "busy" (503) takes one request off those in flight and sends that number again
// later; a server that fails every request for a while (gone, or failing as a whole) ends the
// download with what came kept.
//
// It uses a client of its own (not the window's): the form stays free while it runs, and its
// cancel cancels only the download.
class JournalDownloader : public QObject {
    Q_OBJECT
public:
    // Requests in flight by default, and the most the setting may ask for: Qt opens no more than
    // six connections to one server, so more would only queue on this side.
    static constexpr int DefaultInFlight = 4;
    static constexpr int MaxInFlight = 6;

    struct Start {
        enum Mode { FromLastStored, FromNumber, FromDate };
        Mode mode = FromLastStored;
        int number = 0; // FromNumber
        QDate date; // FromDate: the first document of that day or later
    };

    struct Progress {
        int done = 0; // documents fetched (or noted as failed) in this download
        int total = 0; // documents this download fetches
        double perSecond = 0;
        int secondsLeft = -1; // -1 while unknown
    };

    struct Result {
        bool cancelled = false;
        QString error; // why it stopped before the end; empty when it ran to the end
        QString serial;
        int stored = 0; // documents newly stored
        QMap<int, QString> failed; // numbers the server did not give, with its words
        // The journal's file was found damaged during the download and set aside: its words.
        // The download went on into the new file and fetched again what went aside with it.
        QString damaged;
    };

    // |client| is the download's own; the downloader does not own it, nor |journal|.
    JournalDownloader(Journal* journal, HttpsAccessManager* client, QObject* parent = nullptr);
    ~JournalDownloader() override;

    int inFlight() const { return limit; }
    void setInFlight(int count);
    bool isRunning() const { return running || ending; }

    // The documents of the register |base| names (its server, cashier and register fields).
    void start(const FsRequest& base, const Start& from);
    void start(const FsRequest& base) { start(base, Start()); }
    void cancel();

    // The request for document |number| of the register |base| names.
    static FsRequest documentRequest(const FsRequest& base, int number);
    // What the journal holds of the register, in words: "ФД 96778–100000, пропусков нет", or the
    // numbers missing within it. The range runs from the first number a download set out to
    // fetch (or the lowest stored, where none did) to the highest stored or wanted.
    static QString holdings(Journal& journal, const QString& serial);

signals:
    void progressChanged(JournalDownloader::Progress progress);
    // The words of what it does now ("Поиск первого документа за 18.11.2026…").
    void stageChanged(QString words);
    void finished(JournalDownloader::Result result);

private slots:
    void onResult(FsOutcome outcome);
    void onFailure(FsError error);
    void onDocument(FsRequest request, QJsonObject document);

private:
    enum class Phase { Idle, Status, Search, Fetch };

    void statusArrived(const QVariantMap& status);
    void searchNext();
    void searchArrived(int number, const QString& dateTime);
    void beginFetch(int from);
    void fillWindow();
    void documentArrived(int number, const QJsonObject& document);
    void documentFailed(int number, const QString& reason);
    void flush();
    void end(const QString& error = QString(), bool cancelled = false);
    void writtenBatch(int added, QVector<int> refused, QString why, QString error, QString damaged);
    // The file went aside and a new one was started: what this download wants is noted in the
    // new one, and whatever is missing there is fetched.
    void replan();
    void finishWhenWritten();
    void reportProgress();

    Journal* store;
    QPointer<HttpsAccessManager> client;
    int limit = DefaultInFlight;
    bool running = false;
    Phase phase = Phase::Idle;
    FsRequest base;
    Start from;
    QString serial;
    int lastNumber = 0;
    // The first number this download wants (its range ends at lastNumber); 0 before the fetch.
    int planFirst = 0;
    // The journal's notice when the download began: another one means its file went aside.
    QString noticeSeen;
    // The bounded search for the first document of a day: numbers lo..hi still in question.
    int searchLow = 0;
    int searchHigh = 0;
    QString searchFrom; // ISO date-time the first document must not be before
    // The fetch: numbers still to send, those in flight, the documents not yet written.
    QVector<int> queue;
    int next = 0;
    QSet<int> sent;
    // Numbers sent again once after the server said it was busy.
    QSet<int> retried;
    // Documents fetched and not yet handed to the writer (its thread writes them).
    QVector<QJsonObject> unwritten;
    std::unique_ptr<JournalWriter> writer;
    // end() has been called and waits for the writer's last batches.
    bool ending = false;
    QTimer flushTimer;
    Result result;
    Progress progress;
    QElapsedTimer clock;
    // Transport failures one after the other: a server that keeps failing is left alone.
    int failuresInRow = 0;
};

Q_DECLARE_METATYPE(JournalDownloader::Progress)
Q_DECLARE_METATYPE(JournalDownloader::Result)
