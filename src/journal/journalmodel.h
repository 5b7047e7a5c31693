#pragma once

#include "journal.h"

#include <QAbstractTableModel>
#include <QString>
#include <QVector>

// The journal's documents as a table, newest first, read from the journal a page at a time as the
// view scrolls to them (canFetchMore/fetchMore), never all at once: a page goes on after the last
// row read (Journal::rows), so the hundredth page costs what the first does.
//
// DisplayRole gives the texts a user reads (dates as "18.12.2026 12:04", sums in roubles);
// EditRole the values themselves (the time as a QDateTime, sums in kopecks, numbers as numbers),
// which is what the exports take.
class JournalModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column {
        TimeColumn,
        NumberColumn,
        TotalColumn,
        SignColumn,
        TypeColumn,
        ShiftColumn,
        NumberInShiftColumn,
        CashColumn,
        ElectronicColumn,
        FiscalSignColumn,
        RegisterColumn,
        ItemsColumn,
        ColumnCount
    };
    // Rows read per page.
    static constexpr int PageSize = 200;

    explicit JournalModel(Journal* journal, QObject* parent = nullptr);

    // Reads another journal from now on (the chain's, or this computer's again), from the first page.
    void setJournal(Journal* journal);

    const JournalFilter& filter() const { return current; }
    // Shows the documents |filter| finds, from the first page.
    void setFilter(const JournalFilter& filter);
    // Reads the first page again (documents were added or removed).
    void reload();
    // The documents the filter finds, counted in the journal (not just the rows read so far); -1
    // when the journal could not count them (readFailed() said why).
    int matchCount();
    // The journal's words for the last read of this model that failed; empty when none did since
    // the filter was set.
    QString readError() const { return failedRead; }

    // The register and FD number of a row.
    QString serialAt(int row) const;
    int numberAt(int row) const;

    // "Приход" and so on; "" for 0.
    static QString signName(int sign);
    // "Кассовый чек", "Отчёт о закрытии смены" and so on, by document type.
    static QString typeName(int docType);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex& parent = QModelIndex()) const override;
    void fetchMore(const QModelIndex& parent = QModelIndex()) override;

signals:
    // A read of the journal failed: what the table shows is not all the filter finds. Once per
    // failed read; a page that failed is not read again until the filter is set or reloaded.
    void readFailed(const QString& error);

private:
    using Row = Journal::Row;
    // The next page after the last row read; appended to |rows|.
    QVector<Row> readPage();
    // Says a read failed if the journal counted a failure since |before|.
    bool checkRead(int before);

    Journal* journal;
    JournalFilter current;
    QVector<Row> rows;
    bool more = false;
    QString failedRead;
};
