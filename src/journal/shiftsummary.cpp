/*
 * Gathers fiscal documents into shifts, keeping what the receipts add up to apart from what the
 * closing report states, so that the two can be compared. One pass over the documents fills both
 * sides, in whatever order they come. Receipt numbers missing from a shift are worked out only
 * after that pass, since a report may precede its receipts. The comparison methods read the two
 * sides and depend on the flag that a report was found. The export table is built on those same
 * methods, so its marks and its wording agree.
 */
#include "shiftsummary.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonValue>
#include <QMap>
#include <QSet>
#include <QStringList>

#include <cmath>

namespace {

enum DocType {
    ShiftOpen = 2,
    Receipt = 3,
    StrictForm = 4,
    ShiftClose = 5,
    Correction = 31,
    CorrectionForm = 41
};

// Tag numbers, in a scope of their own: the class has figures of the same names.
namespace Tag {
enum : int {
    DateTime = 1012,
    Total = 1020,
    Cash = 1031,
    RegNumber = 1037,
    ShiftNumber = 1038,
    DocNumber = 1040,
    FsNumber = 1041,
    ReceiptNumber = 1042,
    SettlementSign = 1054,
    Electronic = 1081,
    ReceiptsInShift = 1118,
    SaleCounters = 1129, // then 1130, 1131, 1132 by sign
    CounterCount = 1135,
    CounterCash = 1136,
    CounterElectronic = 1138,
    ShiftTotals = 1194,
    CounterTotal = 1201,
};
} // namespace Tag

// An integer from a number or digit text; false when neither.
bool intOf(const QJsonValue& value, qint64* result)
{
    // The limit lies just under 2^53, where a double still holds each whole number exactly, and it
    // keeps llround from overflowing. A fraction is rounded, so 12.5 gives 13.
    if (value.isDouble()) {
        const double d = value.toDouble();
        if (!std::isfinite(d) || std::fabs(d) > 9e15)
            return false;
        *result = std::llround(d);
        return true;
    }
    // The result is written only when the whole text is a number, so on failure the caller's value
    // stays as it was.
    if (value.isString()) {
        bool ok = false;
        const qint64 n = value.toString().trimmed().toLongLong(&ok);
        if (ok)
            *result = n;
        return ok;
    }
    return false;
}

qint64 intOr(const QJsonValue& value, qint64 fallback)
{
    qint64 n = fallback;
    return intOf(value, &n) ? n : fallback;
}

// Gives one spelling to a value sent as text or as a number: " 99 " and 99 both become "99". The
// shift and repeat keys depend on this.
QString textOf(const QJsonValue& value)
{
    if (value.isString())
        return value.toString().trimmed();
    qint64 n = 0;
    return intOf(value, &n) ? QString::number(n) : QString();
}

// A document's top-level properties by tag (the last of a tag given twice).
QHash<int, QJsonObject> propsOf(const QJsonArray& list)
{
    QHash<int, QJsonObject> props;
    for (const QJsonValue& v : list) {
        const QJsonObject p = v.toObject();
        const int tag = static_cast<int>(intOr(p.value(QStringLiteral("tag")), 0));
        // Tag 0 stands for a missing or unreadable tag. The whole property is kept, not just its
        // value, because readCounters opens the nested list inside it.
        if (tag != 0)
            props.insert(tag, p);
    }
    return props;
}

struct Doc {
    int type = 0;
    int number = 0;
    QHash<int, QJsonObject> props;

    // An absent tag gives an undefined value, which integer() then turns into its fallback.
    QJsonValue value(int tag) const { return props.value(tag).value(QStringLiteral("value")); }
    qint64 integer(int tag, qint64 fallback = 0) const { return intOr(value(tag), fallback); }
};

// The document inside a reply, a reply's "document", or the data alone; false for an error.
bool readDoc(const QJsonObject& given, Doc* doc)
{
    QJsonObject object = given;
    if (object.value(QStringLiteral("document")).isObject())
        object = object.value(QStringLiteral("document")).toObject();
    // The fallback of -1 makes a result that is present but unreadable count as an error; one that
    // is absent passes.
    if (object.contains(QStringLiteral("result")) && intOr(object.value(QStringLiteral("result")), -1) != 0)
        return false;
    const QJsonObject data = object.value(QStringLiteral("data")).isObject()
        ? object.value(QStringLiteral("data")).toObject()
        : object;
    if (!data.value(QStringLiteral("fiscprops")).isArray())
        return false;
    // The properties must be read before the number, which falls back on tag 1040 among them.
    doc->props = propsOf(data.value(QStringLiteral("fiscprops")).toArray());
    doc->type = static_cast<int>(intOr(data.value(QStringLiteral("docType")), 0));
    doc->number
        = static_cast<int>(intOr(data.value(QStringLiteral("docNumber")), doc->integer(Tag::DocNumber)));
    return doc->type != 0;
}

// A missing or malformed time gives an invalid QDateTime, which the export shows as an empty cell.
QDateTime timeOf(const Doc& doc)
{
    return QDateTime::fromString(doc.value(Tag::DateTime).toString(), Qt::ISODate);
}

// Opens two levels of nesting: the totals tag holds one group per sign, and each group holds its
// own figures. Groups or figures that are absent leave 0.
void readCounters(const Doc& report, ShiftSummary* summary)
{
    const QJsonArray groups
        = report.props.value(Tag::ShiftTotals).value(QStringLiteral("fiscprops")).toArray();
    for (const QJsonValue& g : groups) {
        const QJsonObject group = g.toObject();
        // The group's tag becomes an index into reported: 1130 - 1129 = 1, which is SaleReturn.
        // The check below keeps other tags from indexing outside the array.
        const int sign = static_cast<int>(intOr(group.value(QStringLiteral("tag")), 0)) - Tag::SaleCounters;
        if (sign < 0 || sign >= ShiftSummary::SignCount)
            continue;
        const QHash<int, QJsonObject> figures = propsOf(group.value(QStringLiteral("fiscprops")).toArray());
        const auto figure
            = [&](int tag) { return intOr(figures.value(tag).value(QStringLiteral("value")), 0); };
        ShiftSummary::Figures& f = summary->reported[sign];
        f.count = figure(Tag::CounterCount);
        f.total = figure(Tag::CounterTotal);
        f.cash = figure(Tag::CounterCash);
        f.electronic = figure(Tag::CounterElectronic);
    }
}

} // namespace

// Lets the figures be walked by index, as differences() and the export do.
qint64 ShiftSummary::Figures::value(Figure figure) const
{
    switch (figure) {
    case Count:
        return count;
    case Total:
        return total;
    case Cash:
        return cash;
    case Electronic:
        return electronic;
    }
    return 0;
}

bool ShiftSummary::Figures::operator==(const Figures& other) const
{
    return count == other.count && total == other.total && cash == other.cash
        && electronic == other.electronic;
}

bool ShiftSummary::differs(Sign sign, Figure figure) const
{
    // Without a report the reported figures are just zeros, and comparing with them would flag
    // each nonzero figure. A false here therefore does not mean agreement; agrees() tells that.
    return hasReport && counted[sign].value(figure) != reported[sign].value(figure);
}

bool ShiftSummary::receiptsDiffer() const
{
    // -1 says the report carried no receipt count, so there is nothing to differ from.
    return hasReport && reportedReceipts >= 0 && receipts != reportedReceipts;
}

bool ShiftSummary::agrees() const
{
    // A shift with no report has nothing to agree with, so the answer is false even though
    // differs() finds no difference.
    if (!hasReport || receiptsDiffer())
        return false;
    for (int s = 0; s < SignCount; ++s) {
        if (counted[s] != reported[s])
            return false;
    }
    return true;
}

QString ShiftSummary::differences(Sign sign) const
{
    QStringList names;
    // The words are indexed by Figure and must keep its order.
    const QString words[FigureCount]
        = { tr("число чеков"), tr("сумма"), tr("наличными"), tr("безналичными") };
    for (int f = 0; f < FigureCount; ++f) {
        if (differs(sign, static_cast<Figure>(f)))
            names << words[f];
    }
    return names.join(QStringLiteral(", "));
}

QString ShiftSummary::signName(Sign sign)
{
    switch (sign) {
    case Sale:
        return tr("Приход");
    case SaleReturn:
        return tr("Возврат прихода");
    case Expense:
        return tr("Расход");
    case ExpenseReturn:
        return tr("Возврат расхода");
    }
    return QString();
}

QVector<ShiftSummary> ShiftSummary::fromDocuments(const QVector<QJsonObject>& documents)
{
    return fromDocuments(documents, {}, nullptr);
}

QVector<ShiftSummary> ShiftSummary::fromDocuments(
    const QVector<QJsonObject>& documents, const std::function<bool(int done)>& goOn, bool* stopped)
{
    if (stopped)
        *stopped = false;
    int done = 0;
    using Key = QPair<QString, int>; // storage, shift
    // The map's order, storage text first and then shift number, becomes the order of the result.
    QMap<Key, ShiftSummary> shifts;
    QMap<Key, QSet<int>> receiptNumbers;
    QSet<QPair<QString, int>> seen; // storage, FD number

    for (const QJsonObject& given : documents) {
        // Asked before the document is read. Stopping drops the shifts gathered so far, so a
        // partial sum is never taken for a whole one.
        if (goOn && ++done % 500 == 0 && !goOn(done)) {
            if (stopped)
                *stopped = true;
            return {};
        }
        Doc doc;
        if (!readDoc(given, &doc))
            continue;
        const QString fs = textOf(doc.value(Tag::FsNumber));
        // A document without a number cannot be recognised as a repeat, so it is counted each time
        // it appears.
        if (doc.number > 0) {
            const QPair<QString, int> id(fs, doc.number);
            if (seen.contains(id))
                continue;
            seen.insert(id);
        }
        qint64 shiftNumber = 0;
        if (!intOf(doc.value(Tag::ShiftNumber), &shiftNumber) || shiftNumber <= 0)
            continue;
        const Key key(fs, static_cast<int>(shiftNumber));
        // Creates the shift on its first document, whatever the type, so a shift known only by its
        // opening report is listed too.
        ShiftSummary& s = shifts[key];
        s.fsNumber = fs;
        s.shift = key.second;
        // The first registration number found is kept; later documents fill it only while it is
        // empty.
        if (s.regNumber.isEmpty())
            s.regNumber = textOf(doc.value(Tag::RegNumber));

        switch (doc.type) {
        case ShiftOpen:
            s.opened = timeOf(doc);
            s.openNumber = doc.number;
            break;
        case ShiftClose:
            s.closed = timeOf(doc);
            s.closeNumber = doc.number;
            s.hasReport = true;
            s.reportedReceipts = doc.integer(Tag::ReceiptsInShift, -1);
            readCounters(doc, &s);
            break;
        case Receipt:
        case StrictForm: {
            // The document's signs start at 1 and the array at 0, so 2 becomes SaleReturn. A
            // missing sign gives -1, and the receipt is then left out of the shift's receipt count
            // as well.
            const int sign = static_cast<int>(doc.integer(Tag::SettlementSign)) - 1;
            if (sign < 0 || sign >= SignCount)
                break;
            Figures& f = s.counted[sign];
            f.count += 1;
            f.total += doc.integer(Tag::Total);
            f.cash += doc.integer(Tag::Cash);
            f.electronic += doc.integer(Tag::Electronic);
            // Runs across all signs, to be set against the report's single count for the shift.
            s.receipts += 1;
            const qint64 inShift = doc.integer(Tag::ReceiptNumber);
            if (inShift > 0)
                receiptNumbers[key].insert(static_cast<int>(inShift));
            break;
        }
        case Correction:
        case CorrectionForm:
            s.corrections += 1;
            break;
        default:
            break;
        }
    }

    QVector<ShiftSummary> result;
    result.reserve(shifts.size());
    for (auto it = shifts.begin(); it != shifts.end(); ++it) {
        ShiftSummary& s = it.value();
        // value() returns a copy, or an empty set for a shift without numbers; the const reference
        // keeps it alive for this round.
        const QSet<int>& have = receiptNumbers.value(it.key());
        // A report's count bounds the search, so a huge or damaged count cannot make a huge list.
        const qint64 expected = qMin<qint64>(s.reportedReceipts, s.receipts + 10000);
        // With 10 receipts and a reported 12, numbers 1 to 12 are tried and the two absent ones
        // listed. A reported two billion would stop at 10010. Without a reported count the bound
        // is -1 and nothing is listed.
        for (int n = 1; n <= expected; ++n) {
            if (!have.contains(n))
                s.missingReceipts.append(n);
        }
        result.append(s);
    }
    return result;
}

ExportTable ShiftSummary::exportTable(const QVector<ShiftSummary>& summaries)
{
    ExportTable table;
    table.title = tr("Итоги смен");
    table.columns = {
        { tr("ФН"), ExportColumn::Text },
        { tr("Смена"), ExportColumn::Integer },
        { tr("Открыта"), ExportColumn::DateTime },
        { tr("Закрыта"), ExportColumn::DateTime },
        { tr("Признак расчета"), ExportColumn::Text },
        { tr("Чеков"), ExportColumn::Integer },
        { tr("Чеков по отчету"), ExportColumn::Integer },
        { tr("Сумма"), ExportColumn::Money },
        { tr("Сумма по отчету"), ExportColumn::Money },
        { tr("Наличными"), ExportColumn::Money },
        { tr("Наличными по отчету"), ExportColumn::Money },
        { tr("Безналичными"), ExportColumn::Money },
        { tr("Безналичными по отчету"), ExportColumn::Money },
        { tr("Расхождение"), ExportColumn::Text },
    };
    // Total is figure 1, so its pair is columns 7 and 8. Adding a column before the count, or
    // reordering the figures, must be matched here and in the rows below.
    const int firstFigure = 5; // the column of the count; each figure takes two
    for (const ShiftSummary& s : summaries) {
        // An invalid time is passed on as an empty value, so the cell stays blank.
        const QVariant opened = s.opened.isValid() ? QVariant(s.opened) : QVariant();
        const QVariant closed = s.closed.isValid() ? QVariant(s.closed) : QVariant();
        // Holds text only when the report is absent, and takes the last column's place in that
        // case.
        const QVariant noReport = s.hasReport ? QVariant() : QVariant(tr("нет отчета о закрытии смены"));
        for (int sign = 0; sign < SignCount; ++sign) {
            const Figures& c = s.counted[sign];
            const Figures& r = s.reported[sign];
            // Keeps the default zeros of a shift without a report from looking like the register's
            // own figures.
            const auto reported = [&](qint64 v) { return s.hasReport ? QVariant(v) : QVariant(); };
            const QString diff = s.differences(static_cast<Sign>(sign));
            // The values must follow the order of the columns above, one for each.
            table.rows.append({ s.fsNumber, s.shift, opened, closed, signName(static_cast<Sign>(sign)),
                c.count, reported(r.count), c.total, reported(r.total), c.cash, reported(r.cash),
                c.electronic, reported(r.electronic),
                s.hasReport ? (diff.isEmpty() ? QVariant() : QVariant(diff)) : noReport });
            // The row just appended; marks go by its index, so it has to be in the table first.
            const int row = table.rows.size() - 1;
            for (int f = 0; f < FigureCount; ++f) {
                if (s.differs(static_cast<Sign>(sign), static_cast<Figure>(f))) {
                    table.mark(row, firstFigure + 2 * f);
                    table.mark(row, firstFigure + 2 * f + 1);
                }
            }
        }
        QStringList notes;
        if (s.receiptsDiffer())
            notes << tr("число чеков");
        if (!s.missingReceipts.isEmpty()) {
            QStringList numbers;
            // The note stays readable when many are missing: of 25 numbers, the first 20 are shown
            // and an ellipsis stands for the rest.
            for (int i = 0; i < s.missingReceipts.size() && i < 20; ++i)
                numbers << QString::number(s.missingReceipts.at(i));
            if (s.missingReceipts.size() > 20)
                numbers << QStringLiteral("…");
            notes << tr("нет в журнале чеков № %1").arg(numbers.join(QStringLiteral(", ")));
        }
        if (s.corrections > 0)
            notes << tr("чеков коррекции: %1").arg(s.corrections);
        // The closing row of a shift compares only the number of receipts; its money columns stay
        // empty.
        table.rows.append({ s.fsNumber, s.shift, opened, closed, tr("Все чеки"), s.receipts,
            s.hasReport && s.reportedReceipts >= 0 ? QVariant(s.reportedReceipts) : QVariant(), QVariant(),
            QVariant(), QVariant(), QVariant(), QVariant(), QVariant(),
            s.hasReport ? (notes.isEmpty() ? QVariant() : QVariant(notes.join(QStringLiteral("; "))))
                        : noReport });
        // Only the count and its reported neighbour are marked, the one pair this row fills.
        if (s.receiptsDiffer()) {
            table.mark(table.rows.size() - 1, firstFigure);
            table.mark(table.rows.size() - 1, firstFigure + 1);
        }
    }
    return table;
}
