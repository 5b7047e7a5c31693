#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QVector>

#include <memory>

class SimDocumentSeries;

// One simulated cash register with its fiscal storage: the counters a status reply shows, the
// shift, and every fiscal document the storage holds. Not thread-safe; FiscalSimulator serialises
// access.
class SimRegister final {
public:
    struct Identity {
        QString serial;
        QString regNumber;
        QString inn;
        QString fsNumber;
        QString userName;
        QString address;
        QString place;
        QString cashierName;
        QString cashierInn;
        int taxes = 1;
        int agentFlags = 0;
        qint64 initialCash = 0;
    };

    struct Item {
        QString name;
        qint64 price = 0; // kopecks
        double quantity = 1;
        QString unit;
        int taxRate = 1; // 1199: 1 VAT 20 %, 2 VAT 10 %, 5 VAT 0 %, 6 no VAT
        int itemKind = 1; // 1212: 1 goods, 4 service
        int paymentMethod = 4; // 1214: 4 full settlement
        qint64 cost = -1; // kopecks; -1 computes it from price and quantity
    };

    explicit SimRegister(const Identity& identity);

    const Identity& identity() const { return id; }
    // A document of register |id| with its closing properties: numbers, fiscal sign, QR text
    // (where |qrSign| is a sign of calculation), the format and version, as the register ends each.
    static QJsonObject sealed(const Identity& id, int docType, const QString& name, QJsonArray props,
        int number, const QDateTime& when, const QString& qrSum = QString(), int qrSign = 0);

    // Builds the history a register would carry after a couple of working shifts, ending with the
    // shift closed.
    void makeHistory(const QDateTime& now);

    // The states a register of a simulated fleet is put in, each showing one thing that stops a
    // till soon (simfleet.cpp).
    enum class Condition {
        Healthy,
        ShiftOpenLong, // a shift open 30 h
        FsEndsSoon, // the fiscal storage ends in 10 days
        FsEndsVerySoon, // in 2 days
        FsExpired, // 3 days ago
        UnsentLong, // documents unconfirmed for 27 days
        ClockOff, // the clock 10 min ahead
        FsClosed, // the fiscal storage closed
        Slow, // healthy, but every answer is held a while
    };
    // The history of makeHistory() bent to show |condition|.
    void makeHistory(const QDateTime& now, Condition condition);
    bool answersSlowly() const { return slow; }

    QJsonObject status(bool brief) const;

    // Each returns the object that the reply carries under "document": the produced document with
    // "result" 0, or an error document with a non-zero "result" and a "message".
    QJsonObject openShift();
    QJsonObject closeShift();
    QJsonObject calcReport();
    QJsonObject closeFs();
    QJsonObject document(int number) const;
    QJsonObject makeReturn(const QJsonObject& data);

    int documentCount() const { return lastNumber(); }

    // In place of makeHistory(): the register's storage begins with the documents of |series|
    // (made on demand from their numbers, never all held), its counters as they leave them.
    void useSeries(std::shared_ptr<const SimDocumentSeries> series);

    static QJsonObject errorDocument(int result, const QString& text);

private:
    QJsonObject openShiftAt(const QDateTime& when);
    QJsonObject closeShiftAt(const QDateTime& when);
    QJsonObject receiptAt(const QDateTime& when, int docType, int sign, const QVector<Item>& items,
        qint64 cash, qint64 card, int taxSystem);
    QJsonObject storeDocument(int docType, const QString& name, QJsonArray props, const QDateTime& when,
        const QString& qrSum = QString(), int qrSign = 0);
    QJsonArray headerProps() const;
    QJsonArray shiftCounters(bool wholeStorage) const;
    QDateTime clock() const;
    int lastNumber() const { return seriesCount + docs.size(); }
    QDateTime timeOfNumber(int number) const;
    QJsonObject seriesDocument(int number) const;
    QDateTime seriesTime(int number) const;

    struct Totals {
        int count = 0;
        qint64 cash = 0;
        qint64 card = 0;
    };

    Identity id;
    // The documents 1..seriesCount come from the series; docs holds those after them.
    std::shared_ptr<const SimDocumentSeries> series;
    int seriesCount = 0;
    QVector<QJsonObject> docs;
    QVector<QDateTime> docTimes;
    QDateTime lastDocTime;
    int firstUnsent = 0; // number of the first document produced in this run, 0 when none
    bool buildingHistory = false;
    int cycleNumber = 0;
    bool cycleOpened = false;
    bool fsClosed = false;
    int receiptInCycle = 0;
    int lastCheckNumber = 0;
    int docsInCycle = 0;
    qint64 cash = 0;
    int introductions = 0;
    qint64 introductionsSum = 0;
    int payouts = 0;
    qint64 payoutsSum = 0;
    Totals shiftTotals[5]; // by settlement sign 1..4
    Totals fsTotals[5];
    QDateTime registeredAt;
    QDateTime fsExpiry; // null: three years after registration
    qint64 clockOffset = 0; // seconds the register's clock is ahead
    bool slow = false;
};
