/*
 * Holds one row for each register and shows it as a table, with separate text, sort and colour
 * values for the view. Polls, statuses, opening times and thresholds change a row's inputs;
 * reevaluate() then derives its facts, warnings and rank, from which data() answers, and
 * dataChanged tells the views. Rows are found by key through rowByKey_, which setRegisters()
 * rebuilds along with rows_, so a result for a register not in the list is dropped. needing_ is a
 * running count that has to follow each change of rank.
 */
#include "registersmodel.h"

#include "directioncontrols.h"
#include "warningsbanner.h"

#include <QApplication>
#include <QStyle>

#include <algorithm>
#include <cstdlib>

namespace {

QString localDate(const QDateTime& moment)
{
    return moment.toLocalTime().toString(QStringLiteral("dd.MM.yyyy"));
}

QString localDateTime(const QDateTime& moment)
{
    return moment.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm"));
}

QString days(qint64 n)
{
    return RegisterWarnings::counted(n, "день", "дня", "дней");
}

} // namespace

RegistersModel::RegistersModel(QObject* parent)
    : QAbstractTableModel(parent)
{
}

int RegistersModel::rowCount(const QModelIndex& parent) const
{
    // A table's cells have no children, so a valid parent gets 0.
    return parent.isValid() ? 0 : rows_.size();
}

int RegistersModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant RegistersModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case State:
        return tr("Состояние");
    case Name:
        return tr("Касса");
    case Server:
        return tr("Сервер");
    case Numbers:
        return tr("ЗН / РН");
    case Shift:
        return tr("Смена");
    case FsEnd:
        return tr("ФН до");
    case Unsent:
        return tr("Не переданы в ОФД");
    case LastDoc:
        return tr("Последний документ");
    case Clock:
        return tr("Часы");
    case Poll:
        return tr("Опрос");
    case Operation:
        return tr("Операция");
    }
    return QVariant();
}

QVariant RegistersModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rows_.size())
        return QVariant();
    const Row& row = rows_.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return display(row, index.column());
    case SortRole:
        return sortKey(row, index.column());
    case KeyRole:
        return row.record.key();
    case RankRole:
        return int(row.rank);
    case Qt::ToolTipRole: {
        QStringList lines;
        for (const RegisterWarnings::Warning& w : row.warnings)
            lines << w.text;
        if (row.failed)
            lines << tr("Опрос: %1").arg(row.error);
        if (!row.opText.isEmpty())
            lines << row.opText;
        // A failed poll's text is the server's (or the network's): never markup.
        return lines.isEmpty() ? QVariant() : QVariant(auxkit::plainToolTip(lines.join(QLatin1Char('\n'))));
    }
    case Qt::BackgroundRole:
        switch (row.rank) {
        case Critical:
            return WarningsBanner::colourOf(RegisterWarnings::Severity::Critical);
        case Warned:
            return WarningsBanner::colourOf(RegisterWarnings::Severity::Warning);
        case Failed:
            return QColor(0xdc, 0xdc, 0xdc);
        default:
            return QVariant();
        }
    case Qt::ForegroundRole:
        // Dark text on the light colours, whatever the theme.
        return row.rank > Fine ? QVariant(QColor(Qt::black)) : QVariant();
    case Qt::DecorationRole: {
        if (index.column() != State)
            return QVariant();
        // Icons are looked up once for each rank and kept, since a view asks for the decoration at
        // every repaint.
        auto icon = icons_.find(row.rank);
        if (icon == icons_.end()) {
            const QHash<int, QStyle::StandardPixmap> kinds { { Critical, QStyle::SP_MessageBoxCritical },
                { Failed, QStyle::SP_BrowserStop }, { Warned, QStyle::SP_MessageBoxWarning },
                { Fine, QStyle::SP_DialogApplyButton }, { NotPolled, QStyle::SP_BrowserReload } };
            icon = icons_.insert(row.rank, QApplication::style()->standardIcon(kinds.value(row.rank)));
        }
        return icon.value();
    }
    }
    return QVariant();
}

// Gives the text of a cell. Columns fed by the register's answer stay empty until the facts are
// valid, so that missing data isn't read as a state.
QVariant RegistersModel::display(const Row& row, int column) const
{
    const RegisterWarnings::Facts& f = row.facts;
    const bool known = f.valid;
    switch (column) {
    case State:
        // Three warnings read as the first one and "(и ещё 2)". A row that failed its last poll
        // but has a critical warning ranks Critical, so it comes through here too; its failure
        // then shows in the Poll column and the tooltip.
        if (!row.warnings.isEmpty() && row.rank != Failed) {
            const QString first = row.warnings.first().text;
            return row.warnings.size() > 1 ? tr("%1 (и ещё %2)").arg(first).arg(row.warnings.size() - 1)
                                           : first;
        }
        if (row.rank == Failed)
            return row.warnings.isEmpty() ? tr("Нет ответа")
                                          : tr("Нет ответа; %1").arg(row.warnings.first().text);
        return row.rank == Fine ? tr("В порядке") : tr("Ещё не опрошена");
    case Name:
        return row.record.displayName();
    case Server:
        return row.record.server();
    case Numbers: {
        // Before the first valid answer only the number entered in the record is there to show.
        if (!known)
            return row.record.serial.isEmpty() ? tr("РН %1").arg(row.record.regNumber) : row.record.serial;
        return f.regNumber.isEmpty() ? f.serial : tr("%1 / %2").arg(f.serial, f.regNumber);
    }
    case Shift: {
        // Closed or opened here since the last answer: as the operation left it, until the next.
        bool stated = false;
        const bool open = row.shiftOpen(&stated);
        // The bare word is for an operation that contradicts the last answer, whose shift number
        // and opening time no longer apply. Where both agree, the fuller text below is used.
        if (row.op == Op::Done && open != f.shiftOpen)
            return open ? tr("открыта") : tr("закрыта");
        if (!known)
            return QString();
        if (!f.shiftOpen)
            return tr("закрыта");
        return f.shiftOpened.isValid()
            ? tr("№ %1 открыта с %2").arg(f.shiftNumber).arg(localDateTime(f.shiftOpened))
            : tr("№ %1 открыта, время открытия неизвестно").arg(f.shiftNumber);
    }
    case FsEnd:
        if (!known || !f.fsExpiry.isValid())
            return QString();
        // Closed is tested before expired, and days left are given only when neither holds.
        if (f.fsClosed)
            return tr("ФН закрыт");
        if (f.fsExpired)
            return tr("%1, срок истёк").arg(localDate(f.fsExpiry));
        return tr("%1, через %2").arg(localDate(f.fsExpiry), days(f.fsDaysLeft));
    case Unsent:
        if (!known)
            return QString();
        // The count stands alone when the date of the first unsent document is unknown.
        if (f.unsentCount == 0 || !f.firstUnsent.isValid())
            return f.unsentCount == 0 ? tr("нет") : QString::number(f.unsentCount);
        return tr("%1, первый от %2 (%3)")
            .arg(f.unsentCount)
            .arg(localDate(f.firstUnsent), days(f.unsentDays));
    case LastDoc:
        if (!known || f.lastDocNumber == 0)
            return QString();
        return f.lastDoc.isValid() ? tr("№ %1, %2").arg(f.lastDocNumber).arg(localDateTime(f.lastDoc))
                                   : tr("№ %1").arg(f.lastDocNumber);
    case Clock: {
        if (!known || !f.clockKnown)
            return QString();
        // Rounded to the nearest minute: a skew of 29 s gives 0 and reads "верно", 30 s gives 1
        // minute fast, and -100 s gives 2 minutes slow.
        const qint64 minutes = qRound64(double(f.clockSkewSeconds) / 60.0);
        if (minutes == 0)
            return tr("верно");
        return minutes > 0 ? tr("спешат на %1 мин").arg(minutes) : tr("отстают на %1 мин").arg(-minutes);
    }
    case Operation:
        return row.opText;
    case Poll:
        if (!row.polledAt.isValid())
            return QString();
        if (row.failed)
            return tr("%1: %2").arg(
                row.polledAt.toLocalTime().toString(QStringLiteral("HH:mm:ss")), row.error);
        return row.polledAt.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
    }
    return QVariant();
}

// Numbers and dates get numeric keys, because their displayed texts would sort by characters: "10"
// before "9", or 01.02.2030 before 02.01.2025. The remaining columns sort by their text without
// regard to case.
QVariant RegistersModel::sortKey(const Row& row, int column) const
{
    const RegisterWarnings::Facts& f = row.facts;
    switch (column) {
    case State:
        // Rank decides and the number of warnings orders rows within a rank, which holds while a
        // row has fewer than 100 warnings.
        return int(row.rank) * 100 + row.warnings.size();
    case Shift:
        // A closed shift gets -1, so that it stays below an open one of 0 seconds.
        return f.shiftOpen ? qMax<qint64>(f.shiftSeconds, f.lastDocSeconds) : qint64(-1);
    case FsEnd:
        // An unknown expiry sorts after every known date, so it doesn't pass for the most urgent
        // one.
        return f.fsExpiry.isValid() ? f.fsExpiry.toSecsSinceEpoch() : std::numeric_limits<qint64>::max();
    case Unsent:
        // Days outweigh the count while it is under a million: 2 days with 5 documents give
        // 2000005, more than the 1000900 of 1 day with 900.
        return qint64(f.unsentDays) * 1000000 + f.unsentCount;
    case LastDoc:
        return f.lastDoc.isValid() ? f.lastDoc.toSecsSinceEpoch() : qint64(0);
    case Clock:
        // The sign is dropped, so a clock 5 minutes slow sorts level with one 5 minutes fast; an
        // unknown clock goes below an exact one.
        return f.clockKnown ? std::llabs(f.clockSkewSeconds) : qint64(-1);
    case Poll:
        return row.polledAt.isValid() ? row.polledAt.toSecsSinceEpoch() : qint64(0);
    default:
        return display(row, column).toString().toLower();
    }
}

// Replaces the list but keeps what is known of registers that stay: a row with the same key
// carries over its status, rank and operation, and only its record is new.
void RegistersModel::setRegisters(const QList<RegisterRecord>& registers)
{
    // Built aside first, because indexOf() still has to match the old rows_ while rows are carried
    // over.
    QList<Row> rows;
    for (const RegisterRecord& r : registers) {
        const int at = indexOf(r.key());
        Row row = at >= 0 ? rows_.at(at) : Row();
        row.record = r;
        rows << row;
    }
    beginResetModel();
    rows_ = rows;
    rowByKey_.clear();
    rowByKey_.reserve(rows_.size());
    // Recounted from the ranks carried over, since rows that left the list took their share of the
    // count with them. It is done inside the reset, so views see rows, keys and count agree.
    needing_ = 0;
    for (int i = 0; i < rows_.size(); ++i) {
        rowByKey_.insert(rows_.at(i).record.key(), i);
        needing_ += rows_.at(i).rank >= Warned ? 1 : 0;
    }
    endResetModel();
}

void RegistersModel::setThresholds(const RegisterWarnings::Thresholds& t)
{
    // Asked at every "Обновить всё": the rows are read again only when the settings changed.
    const RegisterWarnings::Thresholds& o = thresholds_;
    // Compared field by field: a threshold added to the structure has to be added here as well, or
    // a change of it alone would be ignored.
    if (t.shiftWarnHours == o.shiftWarnHours && t.shiftLimitHours == o.shiftLimitHours
        && t.fsWarnDays == o.fsWarnDays && t.fsUrgentDays == o.fsUrgentDays
        && t.unsentWarnDays == o.unsentWarnDays && t.unsentUrgentDays == o.unsentUrgentDays
        && t.unsentBlockDays == o.unsentBlockDays && t.clockMinutes == o.clockMinutes)
        return;
    // Has to be set before the loop, as evaluate() reads thresholds_.
    thresholds_ = t;
    for (Row& row : rows_)
        reevaluate(row);
    if (!rows_.isEmpty())
        emit dataChanged(index(0, 0), index(rows_.size() - 1, ColumnCount - 1));
}

void RegistersModel::takePoll(const RegisterPoll& poll, const QDateTime& opened)
{
    if (apply(poll, opened))
        rowChanged(indexOf(poll.key()));
}

void RegistersModel::takePolls(const QList<RegisterPoll>& polls, const QHash<QString, QDateTime>& opened)
{
    // Told as the runs of rows that changed, not as one span from the first to the last: a view
    // or a sorting proxy goes over every row of a change, and a batch is a few of thousands.
    QVector<int> changed;
    changed.reserve(polls.size());
    for (const RegisterPoll& poll : polls) {
        // Polls of registers no longer listed are skipped here, so each index collected is a real
        // row.
        if (apply(poll, opened.value(poll.key())))
            changed << indexOf(poll.key());
    }
    rowsChanged(changed);
}

// Sorts the rows and emits one change for each unbroken run. Rows 7, 3, 4, 4 become 3, 4, 4, 7 and
// give two signals, 3 to 4 and 7 alone; a row named twice stays within its run.
void RegistersModel::rowsChanged(QVector<int> rows)
{
    std::sort(rows.begin(), rows.end());
    int i = 0;
    while (i < rows.size()) {
        int j = i;
        while (j + 1 < rows.size() && rows.at(j + 1) <= rows.at(j) + 1)
            ++j;
        emit dataChanged(index(rows.at(i), 0), index(rows.at(j), ColumnCount - 1));
        i = j + 1;
    }
}

// Answers from whichever is newer, a finished operation or the last status; at equal times the
// operation wins. An operation that isn't Done doesn't count, and |known| is false when there are
// no valid facts to fall back on.
bool RegistersModel::Row::shiftOpen(bool* known) const
{
    if (op == Op::Done && opAt.isValid() && (!statusAt.isValid() || opAt >= statusAt)) {
        *known = true;
        return opShiftOpen;
    }
    *known = facts.valid;
    return facts.valid && facts.shiftOpen;
}

void RegistersModel::setOperation(const QString& key, Op op, const QString& text, bool shiftOpenAfter)
{
    const int i = indexOf(key);
    if (i < 0)
        return;
    Row& row = rows_[i];
    row.op = op;
    row.opText = text;
    // The time is what lets shiftOpen() prefer this outcome until a later status arrives. Facts,
    // warnings and rank aren't touched.
    row.opAt = QDateTime::currentDateTimeUtc();
    row.opShiftOpen = shiftOpenAfter;
    emit dataChanged(index(i, Shift), index(i, Operation));
}

// Puts a poll into its row without telling the views, so that takePolls() can announce a batch at
// once; the caller emits the change. False means the key isn't in the list.
bool RegistersModel::apply(const RegisterPoll& poll, const QDateTime& opened)
{
    const int at = indexOf(poll.key());
    if (at < 0)
        return false;
    Row& row = rows_[at];
    row.polledAt = poll.finishedAt.isValid() ? poll.finishedAt : QDateTime::currentDateTimeUtc();
    row.failed = !poll.ok;
    row.error = poll.errorText;
    // A failed poll leaves the last good status, its time and the shift's opening in place, so the
    // warnings drawn from them stay beside the error.
    if (poll.ok) {
        row.status = poll.status;
        row.statusAt = row.polledAt;
        row.opened = opened;
    }
    reevaluate(row);
    return true;
}

// Takes a status that came without a RegisterPoll. It counts as a successful answer, so it clears
// an earlier failure and sets the poll time as well.
void RegistersModel::takeStatus(
    const QString& key, const QVariantMap& status, const QDateTime& at, const QDateTime& opened)
{
    const int i = indexOf(key);
    if (i < 0)
        return;
    Row& row = rows_[i];
    row.status = status;
    row.statusAt = at;
    row.opened = opened;
    row.failed = false;
    row.error.clear();
    row.polledAt = at;
    reevaluate(row);
    rowChanged(i);
}

void RegistersModel::setOpened(const QString& key, const QDateTime& opened)
{
    const int i = indexOf(key);
    if (i < 0)
        return;
    // The opening time is an input of the facts, so the row is evaluated again although its status
    // is the same.
    rows_[i].opened = opened;
    reevaluate(rows_[i]);
    rowChanged(i);
}

// The pointer leads into rows_ and shouldn't be kept: the next setRegisters() replaces the rows.
// Null for an unknown key.
const RegistersModel::Row* RegistersModel::rowOf(const QString& key) const
{
    const int i = indexOf(key);
    return i < 0 ? nullptr : &rows_.at(i);
}

int RegistersModel::needingAttention() const
{
    return needing_;
}

// Takes the row out of the count by its old rank and puts it back by the new one: Fine to Critical
// adds 1, Critical to Warned changes nothing. Calling evaluate() directly would let needing_
// drift.
void RegistersModel::reevaluate(Row& row)
{
    needing_ -= row.rank >= Warned ? 1 : 0;
    evaluate(row);
    needing_ += row.rank >= Warned ? 1 : 0;
}

int RegistersModel::indexOf(const QString& key) const
{
    return rowByKey_.value(key, -1);
}

void RegistersModel::evaluate(Row& row) const
{
    // Read at the moment the answer came: the register's clock is compared with the computer's then.
    // The register's clock is read in its own zone, where it is set to keep another.
    row.facts = RegisterWarnings::factsOf(row.status, row.opened, row.statusAt, row.record.timeZone(zone_));
    row.warnings = RegisterWarnings::of(row.facts, thresholds_, zone_);
    // A critical warning outranks a failed poll, and a failed poll outranks an ordinary warning,
    // so losing contact doesn't hide something critical already known. Without warnings or
    // failure, the poll time tells Fine from NotPolled.
    const RegisterWarnings::Severity worst = RegisterWarnings::worst(row.warnings);
    if (worst == RegisterWarnings::Severity::Critical)
        row.rank = Critical;
    else if (row.failed)
        row.rank = Failed;
    else if (worst == RegisterWarnings::Severity::Warning)
        row.rank = Warned;
    else
        row.rank = row.polledAt.isValid() ? Fine : NotPolled;
}

void RegistersModel::rowChanged(int row)
{
    emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
}
