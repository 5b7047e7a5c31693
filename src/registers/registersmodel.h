#pragma once

#include "registerpoll.h"
#include "registerrecord.h"
#include "registerwarnings.h"

#include <QAbstractTableModel>
#include <QDateTime>
#include <QHash>
#include <QIcon>
#include <QTimeZone>
#include <QList>
#include <QVector>
#include <QVariantMap>

// One row per remembered register: its last answer read into the page's columns, its warnings,
// and how its last poll ended. Rows keep the last good answer when a later poll fails.
class RegistersModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    // The deadlines first; where the register is and its numbers last (the name says "ЗН …" when the
    // user gave none).
    enum Column {
        State,
        Name,
        Shift,
        Operation,
        FsEnd,
        Unsent,
        LastDoc,
        Clock,
        Poll,
        Server,
        Numbers,
        ColumnCount
    };
    enum Role { SortRole = Qt::UserRole + 1, KeyRole, RankRole };
    // How much a row needs attention, the order of "worst first".
    enum Rank { NotPolled = -1, Fine = 0, Warned = 1, Failed = 2, Critical = 3 };
    // Where the page's last operation on the register (a shift closed or opened) stands.
    enum class Op {
        None,
        Waiting, // asked for, not yet answered
        Done,
        Failed, // the server refused it, or it was provably never carried out
        Skipped, // not sent: the shift is already as asked
        NotSent, // cancelled before it went out
        Unknown, // sent, and how it ended is not known: a status is asked before anything else goes
    };

    struct Row {
        RegisterRecord record;
        QVariantMap status; // the last good answer; empty when none
        QDateTime statusAt; // when it came (UTC)
        QDateTime opened; // the shift's opening as the register wrote it, when known
        bool failed = false; // the last poll failed
        QString error;
        QDateTime polledAt; // the last poll's end (UTC), good or not
        RegisterWarnings::Facts facts;
        QList<RegisterWarnings::Warning> warnings;
        Rank rank = NotPolled;
        Op op = Op::None;
        QString opText; // the operation's own result in the row's words
        QDateTime opAt; // when it ended (UTC)
        bool opShiftOpen = false; // the shift as a done operation left it
        // The shift as last known: from a done operation newer than the last answer, else from
        // the answer; false with |known| unset where neither says.
        bool shiftOpen(bool* known) const;
    };

    explicit RegistersModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Rows for these registers, in this order; rows of registers still listed keep what they know.
    void setRegisters(const QList<RegisterRecord>& registers);
    void setThresholds(const RegisterWarnings::Thresholds& thresholds);
    // A poll's outcome into its register's row; nothing for a register not listed.
    void takePoll(const RegisterPoll& poll, const QDateTime& opened);
    // Many at once, told to the views as one change. |opened| by register key.
    void takePolls(const QList<RegisterPoll>& polls, const QHash<QString, QDateTime>& opened);
    // An answer the form got, into the row of that register.
    void takeStatus(
        const QString& key, const QVariantMap& status, const QDateTime& at, const QDateTime& opened);
    void setOpened(const QString& key, const QDateTime& opened);
    // The page's operation on that register, shown in its own column.
    void setOperation(const QString& key, Op op, const QString& text, bool shiftOpenAfter = false);

    const Row* rowOf(const QString& key) const;
    const Row& rowAt(int row) const { return rows_.at(row); }
    // Rows whose rank is Warned or worse.
    int needingAttention() const;

private:
    int indexOf(const QString& key) const;
    // The row's part of takePoll(), without telling the views.
    bool apply(const RegisterPoll& poll, const QDateTime& opened);
    void evaluate(Row& row) const;
    // evaluate(), keeping the count of rows needing attention.
    void reevaluate(Row& row);
    // dataChanged for each run of neighbouring rows in |rows| (sorted on the way).
    void rowsChanged(QVector<int> rows);
    void rowChanged(int row);
    QVariant display(const Row& row, int column) const;
    QVariant sortKey(const Row& row, int column) const;

    QList<Row> rows_;
    int needing_ = 0;
    QHash<QString, int> rowByKey_;
    // By rank, made once: the style makes an icon anew at every call.
    mutable QHash<int, QIcon> icons_;
    RegisterWarnings::Thresholds thresholds_;
    // Made once: making the system's zone reads the zone database.
    QTimeZone zone_ = QTimeZone::systemTimeZone();
};
