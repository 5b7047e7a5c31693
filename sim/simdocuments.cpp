/*
 * Makes up a long run of fiscal documents for one simulated register and builds any of them from
 * its number alone. The constructor lays out a table of daily shifts and sums the receipts' money
 * once; after that document() finds the shift of a number and hands over to a report or receipt
 * builder. Receipts are not kept: receipt() derives its random numbers from the storage number and
 * the document number, so closing reports and totals count the same money as the receipt
 * documents. The last part loads a register's counters from a finished series, so that its own
 * documents follow on.
 */
#include "simdocuments.h"

#include "fiscalprops.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>
#include <numeric>

using namespace FiscalProps;

namespace {

const int registerFormat = 4; // 1.2

// One article of the shop: its name, price in kopecks, unit, VAT rate (1199), kind (1212) and
// whether it is sold by weight.
struct Article {
    const char* name;
    qint64 price;
    const char* unit;
    int taxRate;
    int kind;
    bool weighed;
};

// Receipt lines refer to these rows by a random index below the table's size. Adding, removing or
// moving a row therefore changes receipts already generated for the same storage number.
const Article sold[] = {
    { "Хлеб пшеничный", 4550, "шт.", 2, 1, false },
    { "Батон нарезной", 5290, "шт.", 2, 1, false },
    { "Молоко 3,2% 1 л", 8990, "шт.", 2, 1, false },
    { "Кефир 2,5% 0,9 л", 9490, "шт.", 2, 1, false },
    { "Сметана 20% 300 г", 12990, "шт.", 2, 1, false },
    { "Масло сливочное 82,5% 180 г", 21990, "шт.", 2, 1, false },
    { "Яйцо куриное С1, 10 шт.", 11990, "уп.", 2, 1, false },
    { "Сыр российский", 69900, "кг", 2, 1, true },
    { "Колбаса докторская", 79900, "кг", 2, 1, true },
    { "Яблоки Гала", 12990, "кг", 2, 1, true },
    { "Бананы", 13490, "кг", 2, 1, true },
    { "Картофель", 4990, "кг", 2, 1, true },
    { "Морковь", 5990, "кг", 2, 1, true },
    { "Огурцы среднеплодные", 19990, "кг", 2, 1, true },
    { "Помидоры розовые", 29990, "кг", 2, 1, true },
    { "Куриное филе", 44990, "кг", 2, 1, true },
    { "Гречка ядрица 900 г", 10990, "шт.", 2, 1, false },
    { "Рис круглозерный 900 г", 9990, "шт.", 2, 1, false },
    { "Макароны спагетти 450 г", 8990, "шт.", 2, 1, false },
    { "Сахар-песок 1 кг", 8490, "шт.", 2, 1, false },
    { "Чай черный листовой 100 г", 21900, "шт.", 1, 1, false },
    { "Кофе в зернах 1 кг", 74900, "шт.", 1, 1, false },
    { "Шоколад молочный 90 г", 9990, "шт.", 1, 1, false },
    { "Печенье овсяное 300 г", 11490, "шт.", 1, 1, false },
    { "Вода питьевая 1,5 л", 5990, "шт.", 1, 1, false },
    { "Сок яблочный 1 л", 13990, "шт.", 1, 1, false },
    { "Масло подсолнечное 1 л", 15990, "шт.", 1, 1, false },
    { "Зубная паста 100 мл", 17990, "шт.", 1, 1, false },
    { "Шампунь 400 мл", 34990, "шт.", 1, 1, false },
    { "Стиральный порошок 3 кг", 69990, "шт.", 1, 1, false },
    { "Бумага туалетная, 4 рулона", 19990, "уп.", 1, 1, false },
    { "Батарейки AA, 4 шт.", 29990, "уп.", 1, 1, false },
    { "Пакет-майка", 500, "шт.", 1, 1, false },
    { "Доставка", 19900, "усл.", 1, 4, false },
    { "Сборка заказа", 9900, "усл.", 1, 4, false },
};
const int soldCount = int(sizeof sold / sizeof sold[0]);

// What the shop buys from people (expenses): glass, paper, berries.
const Article bought[] = {
    { "Прием стеклотары 0,5 л", 350, "шт.", 6, 1, false },
    { "Макулатура", 1200, "кг", 6, 1, true },
    { "Закупка ягод у населения", 25000, "кг", 6, 1, true },
    { "Закупка грибов у населения", 40000, "кг", 6, 1, true },
};
const int boughtCount = int(sizeof bought / sizeof bought[0]);

// SplitMix64: the same numbers for the same seed, on every machine.
struct Random {
    quint64 state;
    explicit Random(quint64 seed)
        : state(seed)
    {
    }
    quint64 next()
    {
        quint64 z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // Gives 0 to n - 1; |n| must be positive, as zero would divide by zero.
    int below(int n) { return static_cast<int>(next() % static_cast<quint64>(n)); }
};

quint64 seedOf(const QString& text)
{
    quint64 h = 1469598103934665603ull;
    for (const char c : text.toUtf8()) {
        // Cyrillic bytes are above 127; without the cast a signed char would be sign-extended and
        // flip the upper bits of the hash too.
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    return h;
}

// Extracts the VAT already contained in |cost|, in kopecks: at rate 2 a cost of 4550 gives 4550 *
// 10 / 110 = 413.6, rounded to 414. Rates outside 1 to 4 give 0, and receiptDocument() then leaves
// the VAT out of the item.
qint64 vatOf(qint64 cost, int rate)
{
    switch (rate) {
    case 1:
    case 3:
        return static_cast<qint64>(std::llround(cost * 20.0 / 120.0));
    case 2:
    case 4:
        return static_cast<qint64>(std::llround(cost * 10.0 / 110.0));
    }
    return 0;
}

// The same index means different goods by sign, so a line's index has no meaning without its
// receipt's sign.
const Article& articleOf(int sign, int index)
{
    return sign == 3 || sign == 4 ? bought[index] : sold[index];
}

// Both receipt() and receiptDocument() price a line through this one rounding, which keeps the
// line costs adding up to the receipt total. For example 4990 * 0.333 = 1661.67 becomes 1662
// kopecks.
qint64 costOf(const Article& a, double quantity)
{
    return static_cast<qint64>(std::llround(static_cast<double>(a.price) * quantity));
}

} // namespace

SimDocumentSeries::SimDocumentSeries(const SimRegister::Identity& identity, int count, const QDateTime& end)
    : id(identity)
    , total(qMax(0, count))
{
    // Shift lengths first (they decide the days), then their days counted back from yesterday.
    QVector<int> lengths;
    // One document is set aside for the registration report; the rest is cut into shifts of at
    // least two documents, the opening and the closing report.
    int budget = total - 1;
    Random layout(seedOf(id.fsNumber + QStringLiteral("/shifts")));
    while (budget >= 2) {
        int length = 2 + 40 + layout.below(120);
        length = qMin(length, budget);
        // A single document left over could not form a shift, so this shift takes it in: with 100
        // left and a length of 99, the length becomes 100.
        if (budget - length == 1)
            length = budget;
        lengths.append(length);
        budget -= length;
    }
    // Comes to 1 for a total of 3 or more. With a total of 2 the budget of 1 makes no shift, so
    // both documents stay outside the table.
    leading = total - std::accumulate(lengths.begin(), lengths.end(), 0);
    const QDate lastDay = end.date().addDays(-1);
    int number = leading + 1;
    shiftTable.reserve(lengths.size());
    for (int k = 0; k < lengths.size(); ++k) {
        Shift s;
        s.first = number;
        s.receipts = lengths.at(k) - 2;
        // The last index lands on |lastDay| and earlier ones count back from it: of three shifts,
        // k = 0 is two days before.
        const QDate day = lastDay.addDays(k - (lengths.size() - 1));
        s.opened = QDateTime(day, QTime(9, layout.below(10), layout.below(60)));
        s.closed = QDateTime(day, QTime(21, layout.below(20), layout.below(60)));
        shiftTable.append(s);
        number += lengths.at(k);
    }
    start = shiftTable.isEmpty() ? end.addDays(-1) : shiftTable.first().opened.addDays(-1);
    start.setTime(QTime(10, 30));

    // Each receipt is generated, added up and dropped. This needs the finished shift table, and
    // its time grows with |count|.
    for (const Shift& s : qAsConst(shiftTable)) {
        for (int n = s.first + 1; n <= s.first + s.receipts; ++n) {
            const Receipt r = receipt(n);
            Totals& t = storageTotals[r.sign];
            t.count += 1;
            t.cash += r.cash;
            t.card += r.card;
            // Sale returns (2) and expenses (3) take cash out of the drawer; sales (1) and expense
            // returns (4) bring it in.
            balance += (r.sign == 2 || r.sign == 3) ? -r.cash : r.cash;
        }
    }
}

int SimDocumentSeries::lastReceiptInShift() const
{
    return shiftTable.isEmpty() ? 0 : shiftTable.constLast().receipts;
}

// With shifts starting at 2 and 62, number 61 gives index 0, number 62 gives 1 and number 1 gives
// -1. The search relies on |first| ascending through the table.
int SimDocumentSeries::shiftOf(int number) const
{
    // The last shift whose opening report is at or before |number|; -1 before the first shift.
    const auto it = std::upper_bound(
        shiftTable.begin(), shiftTable.end(), number, [](int n, const Shift& s) { return n < s.first; });
    return static_cast<int>(it - shiftTable.begin()) - 1;
}

QDateTime SimDocumentSeries::timeOf(int number) const
{
    const int k = shiftOf(number);
    if (k < 0)
        return start.addSecs(60 * 60 * (number - 1));
    const Shift& s = shiftTable.at(k);
    const int at = number - s.first; // 0 the opening, receipts + 1 the closing
    if (at == 0)
        return s.opened;
    if (at > s.receipts)
        return s.closed;
    // Dividing by receipts + 1 keeps the receipts strictly between the two reports: 3 receipts
    // over 43200 seconds fall at 10800, 21600 and 32400.
    const qint64 span = s.opened.secsTo(s.closed);
    return s.opened.addSecs(span * at / (s.receipts + 1));
}

// Draws sign, number of lines, goods, quantities and payment in a fixed order from a generator of
// its own. An added, removed or moved draw changes what follows it, and so the existing receipts,
// though totals and closing reports still agree because they call this method too.
SimDocumentSeries::Receipt SimDocumentSeries::receipt(int number) const
{
    Random rnd(seedOf(id.fsNumber) ^ (static_cast<quint64>(number) * 0x2545f4914f6cdd1dull));
    Receipt r;
    const int roll = rnd.below(100);
    r.sign = roll < 85 ? 1 : roll < 92 ? 2 : roll < 98 ? 3 : 4;
    const bool buying = r.sign == 3 || r.sign == 4;
    const int lines = buying ? 1 + rnd.below(2) : 1 + rnd.below(6);
    for (int i = 0; i < lines; ++i) {
        Line line;
        line.article = rnd.below(buying ? boughtCount : soldCount);
        const Article& a = articleOf(r.sign, line.article);
        // Weighed goods get 0.150 to 1.999 when sold and 1.000 to 9.999 when bought. Piece goods
        // get 2 to 4 (sold) or 2 to 31 (bought) about one time in ten; otherwise sold ones keep
        // the default of 1 and bought ones get 5 to 24.
        if (a.weighed)
            line.quantity = (buying ? 1000 + rnd.below(9000) : 150 + rnd.below(1850)) / 1000.0;
        else if (rnd.below(10) == 0)
            line.quantity = 2 + rnd.below(buying ? 30 : 3);
        else if (buying)
            line.quantity = 5 + rnd.below(20);
        r.lines.append(line);
        r.total += costOf(a, line.quantity);
    }
    // Expenses and their returns are paid in cash. Of the others about 35 in 100 are cash, 55 card
    // and 10 split.
    const int pay = rnd.below(100);
    if (buying || pay < 35) {
        r.cash = r.total;
    } else if (pay < 90) {
        r.card = r.total;
    } else {
        // A total of 12345 gives 61 * 100 = 6100 in cash and 6245 by card; the subtraction keeps
        // both parts adding up to the total.
        r.cash = r.total / 200 * 100; // half in whole roubles
        r.card = r.total - r.cash;
    }
    return r;
}

QJsonArray SimDocumentSeries::headerProps() const
{
    QJsonArray props;
    props.append(make(1048, id.userName));
    props.append(make(1018, id.inn));
    props.append(make(1009, id.address));
    props.append(make(1187, id.place));
    props.append(make(1021, id.cashierName));
    props.append(make(1203, id.cashierInn));
    return props;
}

QJsonObject SimDocumentSeries::finish(int docType, const QString& name, QJsonArray props, int number,
    const QDateTime& when, const QString& qrSum, int qrSign) const
{
    return SimRegister::sealed(id, docType, name, std::move(props), number, when, qrSum, qrSign);
}

QJsonObject SimDocumentSeries::registrationReport(int number) const
{
    const QDateTime t = timeOf(number);
    QJsonArray props = headerProps();
    props.append(makeDate(1012, t));
    props.append(make(1062, id.taxes));
    props.append(make(1017, QStringLiteral("7704358518")));
    props.append(make(1046, QStringLiteral("ООО \"ОФД-Учебный\"")));
    props.append(make(1189, registerFormat));
    // Number 1 is the registration itself. The other number that can get here is 2, in a series of
    // two documents, and it becomes a change of parameters.
    if (number == 1) {
        props.append(make(1002, false));
        props.append(make(1056, false));
        props.append(make(1060, QStringLiteral("www.nalog.gov.ru")));
        props.append(make(1117, QStringLiteral("noreply@romashka.example")));
        props.append(make(1190, registerFormat));
        return finish(1, QStringLiteral("ОТЧЕТ О РЕГИСТРАЦИИ"), props, number, t);
    }
    props.append(make(1205, 8));
    return finish(11, QStringLiteral("ОТЧЕТ ОБ ИЗМЕНЕНИИ ПАРАМЕТРОВ РЕГИСТРАЦИИ"), props, number, t);
}

QJsonObject SimDocumentSeries::openReport(int k) const
{
    const Shift& s = shiftTable.at(k);
    QJsonArray props = headerProps();
    props.append(makeDate(1012, s.opened));
    props.append(make(1038, k + 1));
    props.append(make(1050, false));
    props.append(make(1051, false));
    props.append(make(1052, false));
    props.append(make(1053, false));
    return finish(2, QStringLiteral("ОТЧЕТ ОБ ОТКРЫТИИ СМЕНЫ"), props, s.first, s.opened);
}

// Generates the shift's receipts again, 160 at most, and sums them by sign, so the counters match
// the receipt documents without being stored.
QJsonObject SimDocumentSeries::closeReport(int k) const
{
    const Shift& s = shiftTable.at(k);
    Totals shift[5];
    for (int n = s.first + 1; n <= s.first + s.receipts; ++n) {
        const Receipt r = receipt(n);
        shift[r.sign].count += 1;
        shift[r.sign].cash += r.cash;
        shift[r.sign].card += r.card;
    }
    QJsonArray props = headerProps();
    props.append(makeDate(1012, s.closed));
    props.append(make(1038, k + 1));
    props.append(make(1111, s.receipts + 2));
    props.append(make(1118, s.receipts));
    props.append(make(1097, 0));
    props.append(make(1050, false));
    props.append(make(1051, false));
    props.append(make(1052, false));
    props.append(make(1053, false));
    QJsonArray groups;
    for (int sign = 1; sign <= 4; ++sign) {
        const Totals& t = shift[sign];
        QJsonArray children;
        children.append(make(1135, t.count));
        children.append(makeMoney(1201, t.cash + t.card));
        children.append(makeMoney(1136, t.cash));
        children.append(makeMoney(1138, t.card));
        groups.append(makeStructured(1128 + sign, children));
    }
    props.append(makeStructured(1194, groups));
    return finish(5, QStringLiteral("ОТЧЕТ О ЗАКРЫТИИ СМЕНЫ"), props, s.first + s.receipts + 1, s.closed);
}

QJsonObject SimDocumentSeries::receiptDocument(int k, int number) const
{
    const Shift& s = shiftTable.at(k);
    const Receipt r = receipt(number);
    const QDateTime when = timeOf(number);
    // Picks one tax system from the bit mask: 1 if that bit is set, otherwise the lowest set bit.
    // For 6, the mask ~(6 - 1) leaves 2.
    const int taxSystem = id.taxes & 1 ? 1 : (id.taxes & ~(id.taxes - 1));
    QJsonArray props = headerProps();
    props.append(makeDate(1012, when));
    props.append(make(1038, k + 1));
    props.append(make(1042, number - s.first));
    props.append(make(1054, r.sign));
    props.append(make(1055, taxSystem));
    // VAT is rounded per line and then added, so these sums match the lines and may differ by
    // kopecks from VAT taken on the total. |noVat| gathers the cost itself, not a tax.
    qint64 vat20 = 0;
    qint64 vat10 = 0;
    qint64 noVat = 0;
    for (const Line& line : r.lines) {
        const Article& a = articleOf(r.sign, line.article);
        const qint64 cost = costOf(a, line.quantity);
        const qint64 vat = vatOf(cost, a.taxRate);
        if (a.taxRate == 1)
            vat20 += vat;
        else if (a.taxRate == 2)
            vat10 += vat;
        else
            noVat += cost;
        QJsonArray children;
        children.append(make(1214, 4));
        children.append(make(1212, a.kind));
        children.append(make(1030, QString::fromUtf8(a.name)));
        children.append(makeMoney(1079, a.price));
        children.append(make(1023, line.quantity));
        children.append(make(1197, QString::fromUtf8(a.unit)));
        children.append(make(1199, a.taxRate));
        if (vat > 0)
            children.append(makeMoney(1200, vat));
        children.append(makeMoney(1043, cost));
        props.append(makeStructured(1059, children));
    }
    props.append(makeMoney(1020, r.total));
    props.append(makeMoney(1031, r.cash));
    props.append(makeMoney(1081, r.card));
    props.append(makeMoney(1215, 0));
    props.append(makeMoney(1216, 0));
    props.append(makeMoney(1217, 0));
    if (vat20 > 0)
        props.append(makeMoney(1102, vat20));
    if (vat10 > 0)
        props.append(makeMoney(1103, vat10));
    if (noVat > 0)
        props.append(makeMoney(1105, noVat));
    props.append(make(1060, QStringLiteral("www.nalog.gov.ru")));
    props.append(make(1117, QStringLiteral("noreply@romashka.example")));
    return finish(3, QStringLiteral("КАССОВЫЙ ЧЕК"), props, number, when, money(r.total), r.sign);
}

QJsonObject SimDocumentSeries::document(int number) const
{
    // Numbers beyond |total| must be stopped here: shiftOf() would place them in the last shift
    // and they would come out as extra closing reports.
    if (number < 1 || number > total)
        return SimRegister::errorDocument(8, QStringLiteral("Документ № %1 не найден в ФН").arg(number));
    const int k = shiftOf(number);
    if (k < 0)
        return registrationReport(number);
    const Shift& s = shiftTable.at(k);
    if (number == s.first)
        return openReport(k);
    // The next shift starts right after the closing report, so within shift |k| just one number
    // lies past the receipts.
    if (number > s.first + s.receipts)
        return closeReport(k);
    return receiptDocument(k, number);
}

// The register's side: its storage begins with the series.
void SimRegister::useSeries(std::shared_ptr<const SimDocumentSeries> documents)
{
    // |documents| is empty after the move, so the code below reads |series|. The pointer must not
    // be null, as it is dereferenced at once.
    series = std::move(documents);
    seriesCount = series->count();
    docs.clear();
    docTimes.clear();
    buildingHistory = false;
    firstUnsent = 0;
    // A series with shifts ends on a closing report, so the register continues with its shift
    // closed and the last shift's number.
    cycleNumber = series->shifts();
    cycleOpened = false;
    receiptInCycle = series->lastReceiptInShift();
    lastCheckNumber = receiptInCycle;
    docsInCycle = 0;
    lastDocTime = series->lastTime();
    registeredAt = series->firstTime();
    cash = id.initialCash + series->cashBalance();
    // Storage totals carry on from the series, while shift totals start at zero for the next
    // shift.
    for (int sign = 1; sign <= 4; ++sign) {
        fsTotals[sign].count = series->totals(sign).count;
        fsTotals[sign].cash = series->totals(sign).cash;
        fsTotals[sign].card = series->totals(sign).card;
        shiftTotals[sign] = Totals();
    }
}

// Needs useSeries() to have run, as |series| is null until then.
QJsonObject SimRegister::seriesDocument(int number) const
{
    return series->document(number);
}

QDateTime SimRegister::seriesTime(int number) const
{
    return series->timeOf(number);
}
