/*
 * Serves the journal's rows to a Qt view, one page at a time. setJournal() and setFilter() both
 * end in reload(), which empties the held rows and reads the first page; as the view scrolls,
 * canFetchMore() and fetchMore() append the page after the last row held. Each read is bracketed
 * by the journal's failure count: the count is taken before, and checkRead() compares it after, so
 * that a failed read ends the paging instead of passing for the end of the data. data() answers
 * from the held rows alone.
 */
#include "journalmodel.h"

#include "directioncontrols.h"

#include <QDateTime>

namespace {

QString money(qint64 kopecks)
{
    // The sign is set apart from the digits because division drops it for small sums: -5 / 100 is
    // 0. Here -5 gives "-", 0 and "05", so "-0.05".
    const qint64 a = kopecks < 0 ? -kopecks : kopecks;
    return QStringLiteral("%1%2.%3")
        .arg(kopecks < 0 ? QStringLiteral("-") : QString())
        .arg(a / 100)
        .arg(a % 100, 2, 10, QLatin1Char('0'));
}

// A text from a document as the table shows it: a NUL would end it there on screen (Qt's text
// drawing stops at one), so it shows as the replacement character.
QString shown(QString text)
{
    return text.replace(QChar(0), QChar(0xFFFD));
}

// The document types whose sums are shown. For the others data() leaves the three sum columns
// empty rather than showing 0.00.
bool isReceipt(int docType)
{
    return docType == 3 || docType == 4 || docType == 31 || docType == 41;
}

} // namespace

JournalModel::JournalModel(Journal* j, QObject* parent)
    : QAbstractTableModel(parent)
    , journal(j)
{
}

void JournalModel::setJournal(Journal* j)
{
    // The filter stays as it was, and a null journal is allowed: the reload then leaves the table
    // empty.
    journal = j;
    reload();
}

QString JournalModel::signName(int sign)
{
    switch (sign) {
    case 1:
        return tr("Приход");
    case 2:
        return tr("Возврат прихода");
    case 3:
        return tr("Расход");
    case 4:
        return tr("Возврат расхода");
    }
    return QString();
}

QString JournalModel::typeName(int docType)
{
    switch (docType) {
    case 1:
        return tr("Отчёт о регистрации");
    case 2:
        return tr("Отчёт об открытии смены");
    case 3:
        return tr("Кассовый чек");
    case 4:
        return tr("Бланк строгой отчётности");
    case 5:
        return tr("Отчёт о закрытии смены");
    case 6:
        return tr("Отчёт о закрытии ФН");
    case 11:
        return tr("Отчёт об изменении параметров регистрации");
    case 21:
        return tr("Отчёт о текущем состоянии расчётов");
    case 31:
        return tr("Кассовый чек коррекции");
    case 41:
        return tr("БСО коррекции");
    }
    return tr("Документ типа %1").arg(docType);
}

void JournalModel::setFilter(const JournalFilter& filter)
{
    current = filter;
    // Cleared before the reload, which sets it again if its own read fails.
    failedRead.clear();
    reload();
}

// An empty page or a count of 0 can mean either no match or a failed read, so the result cannot
// tell them apart; a change in the failure count can. Callers must take |before| ahead of the
// read.
bool JournalModel::checkRead(int before)
{
    if (!journal || journal->failureCount() == before)
        return true;
    failedRead = journal->lastError();
    emit readFailed(failedRead);
    return false;
}

void JournalModel::reload()
{
    beginResetModel();
    // Must be emptied before readPage(), which would otherwise continue after the last row of the
    // previous result.
    rows.clear();
    more = true;
    const int before = journal ? journal->failureCount() : 0;
    rows = readPage();
    // A full page may have more behind it. With exactly 200 matches this stays true, and the next
    // fetch reads an empty page and ends the paging.
    more = rows.size() == PageSize;
    endResetModel();
    // Checked only after endResetModel(), so that a slot of readFailed() finds the model out of
    // its reset.
    if (!checkRead(before))
        more = false;
}

QVector<JournalModel::Row> JournalModel::readPage()
{
    if (!journal || !journal->isOpen())
        return {};
    return journal->rows(current, PageSize, rows.isEmpty() ? nullptr : &rows.constLast());
}

int JournalModel::matchCount()
{
    if (!journal || !journal->isOpen())
        return 0;
    const int before = journal->failureCount();
    const int count = journal->count(current);
    return checkRead(before) ? count : -1;
}

QString JournalModel::serialAt(int row) const
{
    // A row of -1 (what an invalid index has) or one past the rows held gives an empty serial;
    // numberAt() gives 0 for the same rows.
    return row >= 0 && row < rows.size() ? rows.at(row).serial : QString();
}

int JournalModel::numberAt(int row) const
{
    return row >= 0 && row < rows.size() ? rows.at(row).number : 0;
}

int JournalModel::rowCount(const QModelIndex& parent) const
{
    // Cells of a table have no children, so a valid parent gets 0 here and in columnCount().
    return parent.isValid() ? 0 : rows.size();
}

int JournalModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant JournalModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rows.size())
        return QVariant();
    const Row& r = rows.at(index.row());
    const bool receipt = isReceipt(r.docType);
    if (role == Qt::TextAlignmentRole) {
        switch (index.column()) {
        case TotalColumn:
        case CashColumn:
        case ElectronicColumn:
        case NumberColumn:
        case ShiftColumn:
        case NumberInShiftColumn:
            return int(Qt::AlignRight | Qt::AlignVCenter);
        }
        return QVariant();
    }
    if (role == Qt::ToolTipRole && index.column() == ItemsColumn)
        return auxkit::plainToolTip(shown(r.items)); // the server's names, never markup
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return QVariant();
    const bool display = role == Qt::DisplayRole;
    switch (index.column()) {
    case TimeColumn: {
        const QDateTime t = QDateTime::fromString(r.time, Qt::ISODate);
        if (!display)
            return t;
        // A time that does not parse is displayed as stored, while EditRole gives an invalid
        // QDateTime for it.
        return t.isValid() ? t.toString(QStringLiteral("dd.MM.yyyy HH:mm")) : r.time;
    }
    case RegisterColumn:
        return display ? shown(r.serial) : r.serial;
    case NumberColumn:
        return r.number;
    case TypeColumn:
        return typeName(r.docType);
    case SignColumn:
        return signName(r.sign);
    case TotalColumn:
        return !receipt ? QVariant() : display ? QVariant(money(r.total)) : QVariant(r.total);
    case CashColumn:
        return !receipt ? QVariant() : display ? QVariant(money(r.cash)) : QVariant(r.cash);
    case ElectronicColumn:
        return !receipt ? QVariant() : display ? QVariant(money(r.electronic)) : QVariant(r.electronic);
    case ShiftColumn:
        // 0 means the document carries no such value, so the cell stays empty.
        return r.shift > 0 ? QVariant(r.shift) : QVariant();
    case NumberInShiftColumn:
        return r.numberInShift > 0 ? QVariant(r.numberInShift) : QVariant();
    case FiscalSignColumn:
        return display ? shown(r.fiscalSign) : r.fiscalSign;
    case ItemsColumn:
        // The names are stored one a line; a cell shows them in a single line, "A; B".
        return display ? shown(r.items).replace(QLatin1Char('\n'), QStringLiteral("; ")) : r.items;
    }
    return QVariant();
}

QVariant JournalModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case TimeColumn:
        return tr("Дата и время");
    case RegisterColumn:
        return tr("ЗН ККТ");
    case NumberColumn:
        return tr("ФД");
    case TypeColumn:
        return tr("Документ");
    case SignColumn:
        return tr("Признак расчёта");
    case TotalColumn:
        return tr("Сумма");
    case CashColumn:
        return tr("Наличными");
    case ElectronicColumn:
        return tr("Безналичными");
    case ShiftColumn:
        return tr("Смена");
    case NumberInShiftColumn:
        return tr("Чек №");
    case FiscalSignColumn:
        return tr("ФП");
    case ItemsColumn:
        return tr("Предметы расчёта");
    }
    return QVariant();
}

bool JournalModel::canFetchMore(const QModelIndex& parent) const
{
    return !parent.isValid() && more;
}

void JournalModel::fetchMore(const QModelIndex& parent)
{
    if (parent.isValid() || !more)
        return;
    const int before = journal ? journal->failureCount() : 0;
    const QVector<Row> page = readPage();
    // Updated before the rows go in, because a view may ask canFetchMore() as soon as it hears of
    // them.
    more = page.size() == PageSize;
    if (!checkRead(before))
        more = false;
    // beginInsertRows() needs a last row not below the first: with 200 rows held, an empty page
    // would give 200 and 199, a page of 50 gives 200 and 249.
    if (page.isEmpty())
        return;
    beginInsertRows(QModelIndex(), rows.size(), rows.size() + page.size() - 1);
    rows += page;
    endInsertRows();
}
