/*
 * Keeps the state of one simulated cash register and turns each operation on it into a JSON fiscal
 * document. Public calls take the time from clock() and hand over to the openShiftAt(),
 * closeShiftAt() and receiptAt() functions, which makeHistory() also drives with times of its own.
 * These check the state, gather properties and end in storeDocument(), which numbers the document,
 * has sealed() add the closing properties and appends it. Shift flags, the cash drawer and two
 * sets of totals are shared by all of them, so a shift must be closed before closeFs(), after
 * which no further documents are produced.
 */
#include "simregister.h"

#include "fiscalprops.h"

#include <QJsonDocument>

#include <cmath>

using namespace FiscalProps;

namespace {

// Document types of the fiscal document format.
enum DocType {
    // The values go into "docType" of the reply unchanged, so they are fixed by the format and
    // can't be renumbered.
    RegistrationReport = 1,
    ShiftOpenReport = 2,
    CashReceipt = 3,
    StrictForm = 4,
    ShiftCloseReport = 5,
    FsCloseReport = 6,
    RegistrationChangeReport = 11,
    CalcReport = 21,
};

// Error codes of a document reply.
enum DocError {
    // Each value becomes the "result" of an error document, where 0 is reserved for success.
    DocumentNotFound = 8,
    ShiftAlreadyOpen = 22,
    ShiftAlreadyClosed = 23,
    FsClosed = 24,
    ShiftOpenForFsClose = 25,
    BadReturnData = 30,
    PaymentMismatch = 31,
    NotEnoughCash = 32,
    OtherRegister = 33,
};

// Written to each sealed document as 1209, and to the registration reports as the format the
// register was set up with.
const int registerFormat = 4; // 1.2
const char registerVersion[] = "3.0.27";

quint32 fiscalSign(const QString& seed)
{
    // FNV-1a: stable, and different for every document, which is all a simulated sign needs.
    quint32 h = 2166136261u;
    // Works on the UTF-8 bytes, and the quint32 multiplication wraps modulo 2^32 as the hash
    // requires. The same seed gives the same sign again.
    for (const char c : seed.toUtf8()) {
        h ^= static_cast<unsigned char>(c);
        h *= 16777619u;
    }
    // Keeps the sign between 100000000 and 4099999999: at least nine digits long, and still below
    // the quint32 limit of 4294967295.
    return h % 4000000000u + 100000000u;
}

qint64 itemCost(const SimRegister::Item& item)
{
    // A stated cost wins over price times quantity, so a sum that was already rounded elsewhere is
    // not rounded anew. Zero counts as a stated cost; only a negative value asks for the
    // calculation.
    if (item.cost >= 0)
        return item.cost;
    // Rounds to the nearest kopeck, halves away from zero: 12990 * 1.356 = 17614.44 gives 17614,
    // and 69900 * 0.412 = 28798.8 gives 28799.
    return static_cast<qint64>(std::llround(static_cast<double>(item.price) * item.quantity));
}

// VAT inside a price that includes it; rates 20 % and 10 % as receipts compute them.
qint64 vatOf(qint64 cost, int rate)
{
    // Rates 3 and 4 share the arithmetic of 1 and 2. Any other rate yields 0, and receiptAt() then
    // books the item's whole cost rather than a tax sum.
    switch (rate) {
    case 1:
    case 3:
        // The price already holds the tax, hence 20/120 and not 20/100: 74900 kopecks contain
        // 12483.33, rounded to 12483.
        return static_cast<qint64>(std::llround(cost * 20.0 / 120.0));
    case 2:
    case 4:
        return static_cast<qint64>(std::llround(cost * 10.0 / 110.0));
    }
    return 0;
}

QString qrSumText(qint64 kopecks)
{
    return money(kopecks);
}

} // namespace

// Starts with a closed shift and no documents; only the drawer takes a value from the identity.
SimRegister::SimRegister(const Identity& identity)
    : id(identity)
    , cash(identity.initialCash)
{
}

QDateTime SimRegister::clock() const
{
    // The offset shifts what the register believes the time to be, so it reaches document times
    // and the "dt" of a status alike.
    QDateTime now = QDateTime::currentDateTime().addSecs(clockOffset);
    // Drops the milliseconds, so document times produced from here are whole seconds. Two
    // documents within one second may share the same time.
    now.setTime(QTime(now.time().hour(), now.time().minute(), now.time().second()));
    // Documents never go back in time, even when the history was laid out close to now.
    if (lastDocTime.isValid() && now < lastDocTime)
        return lastDocTime.addSecs(1);
    return now;
}

// |number| must lie in 1..lastNumber(), as the lookup has no check of its own. Callers that ask
// about a document still being made have to use its own time instead.
QDateTime SimRegister::timeOfNumber(int number) const
{
    if (number <= seriesCount)
        return seriesTime(number);
    // Document numbers start at 1 and the vector at 0, after the series: with seriesCount 100,
    // number 101 is at index 0.
    return docTimes.at(number - seriesCount - 1);
}

// Touches no register state, so a refusal answered with it uses up no document number.
QJsonObject SimRegister::errorDocument(int result, const QString& text)
{
    QJsonObject message;
    message.insert(QStringLiteral("resultDescription"), text);
    QJsonObject doc;
    doc.insert(QStringLiteral("result"), result);
    doc.insert(QStringLiteral("message"), message);
    return doc;
}

// The common opening of every document built here. Callers append their own properties after it,
// and sealed() adds the closing ones, so the array order is the order of the reply.
QJsonArray SimRegister::headerProps() const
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

// Static and free of side effects: the same arguments give the same document, which lets it be
// rebuilt from its number and time. |props| is taken by value, so the appends leave the caller's
// array alone.
QJsonObject SimRegister::sealed(const Identity& id, int docType, const QString& name, QJsonArray props,
    int number, const QDateTime& when, const QString& qrSum, int qrSign)
{
    // The storage number, document number, time and sum form the seed. Changing any part of it
    // changes the signs of all documents.
    const quint32 sign = fiscalSign(id.fsNumber + QString::number(number) + dateValue(when) + qrSum);
    props.append(make(1037, id.regNumber));
    props.append(make(1013, id.serial));
    props.append(make(1041, id.fsNumber));
    props.append(make(1040, number));
    // Signs reach 4099999999, beyond a signed 32-bit int; a double holds them exactly.
    props.append(make(1077, static_cast<double>(sign)));
    // Shift and storage reports pass no settlement sign and so get no QR text.
    if (qrSign != 0) {
        // The three-argument arg() fills %1 to %3 at once, and each later call fills the lowest
        // placeholder left. The calls must therefore stay in the order %4, %5, %6.
        const QString qr = QStringLiteral("t=%1&s=%2&fn=%3&i=%4&fp=%5&n=%6")
                               .arg(when.toString(QStringLiteral("yyyyMMddTHHmm")), qrSum, id.fsNumber)
                               .arg(number)
                               .arg(sign)
                               .arg(qrSign);
        props.append(make(1196, qr));
    }
    props.append(make(1209, registerFormat));
    props.append(make(1188, QString::fromLatin1(registerVersion)));
    QJsonObject data;
    data.insert(QStringLiteral("docType"), docType);
    data.insert(QStringLiteral("docNumber"), number);
    data.insert(QStringLiteral("fiscprops"), props);
    QJsonObject doc;
    doc.insert(QStringLiteral("result"), 0);
    doc.insert(QStringLiteral("name"), name);
    doc.insert(QStringLiteral("data"), data);
    return doc;
}

// The single place where a document enters the storage. It does no checks, so the caller must have
// refused bad states first.
QJsonObject SimRegister::storeDocument(int docType, const QString& name, QJsonArray props,
    const QDateTime& when, const QString& qrSum, int qrSign)
{
    // Taken before the append, since lastNumber() counts the stored documents. With none stored
    // and no series the first number is 1.
    const int number = lastNumber() + 1;
    const QJsonObject doc = sealed(id, docType, name, std::move(props), number, when, qrSum, qrSign);
    // docs and docTimes grow together; document() and timeOfNumber() use the same index into them,
    // so one must not change without the other.
    docs.append(doc);
    docTimes.append(when);
    lastDocTime = when;
    ++docsInCycle;
    // Remembers only the first document outside the history. Everything after it counts as unsent
    // too, so one number is enough to derive the count.
    if (!buildingHistory && firstUnsent == 0)
        firstUnsent = number;
    return doc;
}

// Builds one group per settlement sign, including signs with no receipts, whose sums are then
// zero. The sums are gross: refunds stay in their own group and are not subtracted.
QJsonArray SimRegister::shiftCounters(bool wholeStorage) const
{
    const Totals* totals = wholeStorage ? fsTotals : shiftTotals;
    QJsonArray groups;
    // Signs start at 1, so entry 0 of the totals stays unused. The group tag follows from the
    // sign: 1 gives 1129, 4 gives 1132.
    for (int sign = 1; sign <= 4; ++sign) {
        const Totals& t = totals[sign];
        QJsonArray children;
        children.append(make(1135, t.count));
        children.append(makeMoney(1201, t.cash + t.card));
        children.append(makeMoney(1136, t.cash));
        children.append(makeMoney(1138, t.card));
        groups.append(makeStructured(1128 + sign, children));
    }
    return groups;
}

// Refuses before changing anything, so a second call on an open shift leaves its counters intact.
QJsonObject SimRegister::openShiftAt(const QDateTime& when)
{
    if (fsClosed)
        return errorDocument(FsClosed, QStringLiteral("ФН закрыт"));
    if (cycleOpened)
        return errorDocument(ShiftAlreadyOpen, QStringLiteral("Смена уже открыта"));
    // The counters are cleared before storeDocument(), which then counts the opening report
    // itself: docsInCycle is 1 when this returns. fsTotals are left alone, as they run over the
    // whole storage.
    ++cycleNumber;
    cycleOpened = true;
    receiptInCycle = 0;
    docsInCycle = 0;
    for (Totals& t : shiftTotals)
        t = Totals();
    QJsonArray props = headerProps();
    props.append(makeDate(1012, when));
    props.append(make(1038, cycleNumber));
    props.append(make(1050, false));
    props.append(make(1051, false));
    props.append(make(1052, false));
    props.append(make(1053, false));
    return storeDocument(ShiftOpenReport, QStringLiteral("ОТЧЕТ ОБ ОТКРЫТИИ СМЕНЫ"), props, when);
}

QJsonObject SimRegister::closeShiftAt(const QDateTime& when)
{
    if (fsClosed)
        return errorDocument(FsClosed, QStringLiteral("ФН закрыт"));
    if (!cycleOpened)
        return errorDocument(ShiftAlreadyClosed, QStringLiteral("Смена уже закрыта"));
    QJsonArray props = headerProps();
    props.append(makeDate(1012, when));
    props.append(make(1038, cycleNumber));
    // The closing report isn't stored yet, so it is added by hand. Yesterday's shift in
    // makeHistory() has an opening report and four receipts, 5 + 1 = 6.
    props.append(make(1111, docsInCycle + 1));
    props.append(make(1118, receiptInCycle));
    // With nothing unsent so far, this report will itself be the first unsent document, hence
    // lastNumber() + 1. While history is being built it counts as delivered, hence 0.
    const int first = firstUnsent != 0 ? firstUnsent : (buildingHistory ? 0 : lastNumber() + 1);
    // The 2 takes in both ends of the range and the report being made. With firstUnsent 19 and
    // lastNumber() 20 it gives 20 + 2 - 19 = 3: documents 19, 20 and this one, 21.
    const int unsent = first == 0 ? 0 : lastNumber() + 2 - first;
    props.append(make(1097, unsent));
    // If this report is the first unsent one, its time isn't in docTimes yet and timeOfNumber()
    // would read past the end, so |when| stands in.
    if (unsent > 0)
        props.append(makeDate(1098, first <= lastNumber() ? timeOfNumber(first) : when));
    props.append(make(1050, false));
    props.append(make(1051, false));
    props.append(make(1052, false));
    props.append(make(1053, false));
    props.append(makeStructured(1194, shiftCounters(false)));
    cycleOpened = false;
    return storeDocument(ShiftCloseReport, QStringLiteral("ОТЧЕТ О ЗАКРЫТИИ СМЕНЫ"), props, when);
}

// |sign| must be 1..4, because it indexes the totals. Sums are in kopecks, and a payment that is
// zero or more is taken as given, without comparing it with the total.
QJsonObject SimRegister::receiptAt(const QDateTime& when, int docType, int sign, const QVector<Item>& items,
    qint64 cashPaid, qint64 cardPaid, int taxSystem)
{
    if (fsClosed)
        return errorDocument(FsClosed, QStringLiteral("ФН закрыт"));
    // A register opens the shift by itself when a receipt comes while it is closed.
    if (!cycleOpened)
        openShiftAt(when);
    // The total is needed ahead of the item loop, since both payments and the drawer check depend
    // on it.
    qint64 expected = 0;
    for (const Item& item : items)
        expected += itemCost(item);
    // A negative payment is "the rest of the total".
    if (cashPaid < 0)
        cashPaid = qMax<qint64>(0, expected - qMax<qint64>(0, cardPaid));
    // Comes after cash is settled, so if both are negative cash takes the whole total and card
    // gets 0. The strict form in makeHistory() costs 95000 and passes 30000 and -1, which leaves
    // 65000 on the card.
    if (cardPaid < 0)
        cardPaid = qMax<qint64>(0, expected - cashPaid);
    // Signs 2 and 3 hand money to the customer, 1 and 4 take it in. Only the cash part has to be
    // covered by the drawer; card sums are not limited.
    const bool cashOut = sign == 2 || sign == 3;
    if (cashOut && cashPaid > cash)
        return errorDocument(NotEnoughCash, QStringLiteral("Недостаточно наличных в кассе"));

    // Counted only once the refusals are past, so a refused receipt leaves no gap in the
    // numbering.
    ++receiptInCycle;
    QJsonArray props = headerProps();
    props.append(makeDate(1012, when));
    props.append(make(1038, cycleNumber));
    props.append(make(1042, receiptInCycle));
    props.append(make(1054, sign));
    props.append(make(1055, taxSystem));

    qint64 total = 0;
    // These two add up tax, while vat0 and noVat add up full costs. Tax is rounded per item and
    // then summed: two items of 100 at 20 % give 17 + 17 = 34, although 200 at once would give 33.
    qint64 vat20 = 0;
    qint64 vat10 = 0;
    qint64 vat0 = 0;
    qint64 noVat = 0;
    for (const Item& item : items) {
        const qint64 cost = itemCost(item);
        total += cost;
        const qint64 vat = vatOf(cost, item.taxRate);
        // The branches must match the cases of vatOf(). Any rate other than 1 to 5 ends up under
        // noVat.
        if (item.taxRate == 1 || item.taxRate == 3)
            vat20 += vat;
        else if (item.taxRate == 2 || item.taxRate == 4)
            vat10 += vat;
        else if (item.taxRate == 5)
            vat0 += cost;
        else
            noVat += cost;
        QJsonArray children;
        children.append(make(1214, item.paymentMethod));
        children.append(make(1212, item.itemKind));
        children.append(make(1030, item.name));
        children.append(makeMoney(1079, item.price));
        children.append(make(1023, item.quantity));
        children.append(make(1197, item.unit));
        children.append(make(1199, item.taxRate));
        // Left out for rates without tax, and also where the tax rounds to nothing: a cost of 2 at
        // 20 % gives 0.33, so 0.
        if (vat > 0)
            children.append(makeMoney(1200, vat));
        children.append(makeMoney(1043, cost));
        props.append(makeStructured(1059, children));
    }
    props.append(makeMoney(1020, total));
    props.append(makeMoney(1031, cashPaid));
    props.append(makeMoney(1081, cardPaid));
    // Only cash and card are simulated, so the remaining kinds of payment are always written as
    // zero.
    props.append(makeMoney(1215, 0));
    props.append(makeMoney(1216, 0));
    props.append(makeMoney(1217, 0));
    if (vat20 > 0)
        props.append(makeMoney(1102, vat20));
    if (vat10 > 0)
        props.append(makeMoney(1103, vat10));
    if (vat0 > 0)
        props.append(makeMoney(1104, vat0));
    if (noVat > 0)
        props.append(makeMoney(1105, noVat));
    props.append(make(1060, QStringLiteral("www.nalog.gov.ru")));
    props.append(make(1117, QStringLiteral("noreply@romashka.example")));

    // The drawer moves by the cash part alone; card payments show up only in the totals.
    cash += cashOut ? -cashPaid : cashPaid;
    // One receipt feeds both the shift's totals, cleared at the next opening, and those of the
    // whole storage, which the calculation and storage closing reports read.
    for (Totals* totals : { shiftTotals, fsTotals }) {
        totals[sign].count += 1;
        totals[sign].cash += cashPaid;
        totals[sign].card += cardPaid;
    }
    // Kept apart from receiptInCycle so that a status still shows the last receipt after a new
    // shift has reset the count.
    lastCheckNumber = receiptInCycle;
    const QString name
        = docType == StrictForm ? QStringLiteral("БЛАНК СТРОГОЙ ОТЧЕТНОСТИ") : QStringLiteral("КАССОВЫЙ ЧЕК");
    // Passing the sum and the settlement sign is what makes sealed() write the QR text.
    return storeDocument(docType, name, props, when, qrSumText(total), sign);
}

// On an empty storage with no negative initial cash this stores 13 documents: two registration
// reports, a shift of six and a shift of five. The steps run from oldest to newest, because
// lastDocTime simply takes the time of the latest one stored.
void SimRegister::makeHistory(const QDateTime& now)
{
    // While this is set storeDocument() leaves firstUnsent alone, so the history counts as
    // delivered.
    buildingHistory = true;
    QDateTime t = now.addDays(-12);
    t.setTime(QTime(10, 30));
    // Status derives the registration date from this, and the end of the storage's life when
    // fsExpiry isn't set.
    registeredAt = t;
    {
        QJsonArray props = headerProps();
        props.append(makeDate(1012, t));
        props.append(make(1062, id.taxes));
        props.append(make(1002, false));
        props.append(make(1056, false));
        props.append(make(1017, QStringLiteral("7704358518")));
        props.append(make(1046, QStringLiteral("ООО \"ОФД-Учебный\"")));
        props.append(make(1060, QStringLiteral("www.nalog.gov.ru")));
        props.append(make(1117, QStringLiteral("noreply@romashka.example")));
        props.append(make(1189, registerFormat));
        props.append(make(1190, registerFormat));
        storeDocument(RegistrationReport, QStringLiteral("ОТЧЕТ О РЕГИСТРАЦИИ"), props, t);
    }
    t = now.addDays(-3);
    t.setTime(QTime(8, 45));
    {
        QJsonArray props = headerProps();
        props.append(makeDate(1012, t));
        props.append(make(1205, 8));
        props.append(make(1062, id.taxes));
        props.append(make(1017, QStringLiteral("7704358518")));
        props.append(make(1046, QStringLiteral("ООО \"ОФД-Учебный\"")));
        props.append(make(1189, registerFormat));
        storeDocument(
            RegistrationChangeReport, QStringLiteral("ОТЧЕТ ОБ ИЗМЕНЕНИИ ПАРАМЕТРОВ РЕГИСТРАЦИИ"), props, t);
    }

    // Takes system 1 if the register has it, else the lowest bit set in the mask: for 6, 6 & ~5 =
    // 2. An empty mask gives 0.
    const int taxSystem = id.taxes & 1 ? 1 : (id.taxes & ~(id.taxes - 1));
    // Yesterday's shift: two sales, an expense and a strict reporting form.
    t = now.addSecs(-30 * 3600);
    openShiftAt(t);
    // Put straight into the drawer and the counters, as no document is produced for it. The payout
    // below depends on it: with no initial cash, the receipts alone leave 18090 - 14280 + 30000 =
    // 33810 kopecks, less than the 100000 taken out.
    introductions = 1;
    introductionsSum = 500000;
    cash += introductionsSum;
    receiptAt(t.addSecs(25 * 60), CashReceipt, 1,
        { { QStringLiteral("Хлеб пшеничный"), 4550, 2, QStringLiteral("шт."), 2, 1, 4, -1 },
            { QStringLiteral("Молоко 3,2% 1 л"), 8990, 1, QStringLiteral("шт."), 2, 1, 4, -1 } },
        -1, 0, taxSystem);
    // Cash 0 and card -1 put the whole sum on the card: 74900 + 17614 + 500 = 93014.
    receiptAt(t.addSecs(47 * 60), CashReceipt, 1,
        { { QStringLiteral("Кофе в зернах 1 кг"), 74900, 1, QStringLiteral("шт."), 1, 1, 4, -1 },
            { QStringLiteral("Яблоки Гала"), 12990, 1.356, QStringLiteral("кг"), 2, 1, 4, -1 },
            { QStringLiteral("Пакет-майка"), 500, 1, QStringLiteral("шт."), 1, 1, 4, -1 } },
        0, -1, taxSystem);
    receiptAt(t.addSecs(95 * 60), CashReceipt, 3,
        { { QStringLiteral("Прием стеклотары 0,5 л"), 350, 12, QStringLiteral("шт."), 6, 1, 4, -1 },
            { QStringLiteral("Макулатура"), 1200, 8.4, QStringLiteral("кг"), 6, 1, 4, -1 } },
        -1, 0, taxSystem);
    receiptAt(t.addSecs(140 * 60), StrictForm, 1,
        { { QStringLiteral("Ремонт обуви"), 65000, 1, QStringLiteral("усл."), 1, 4, 4, -1 },
            { QStringLiteral("Замена набоек"), 15000, 2, QStringLiteral("пара"), 1, 4, 4, -1 } },
        30000, -1, taxSystem);
    payouts = 1;
    payoutsSum = 100000;
    cash -= payoutsSum;
    closeShiftAt(t.addSecs(10 * 3600));

    // Today's shift, already closed.
    t = now.addSecs(-5 * 3600);
    openShiftAt(t);
    receiptAt(t.addSecs(12 * 60), CashReceipt, 1,
        { { QStringLiteral("Чай черный листовой 100 г"), 21900, 1, QStringLiteral("шт."), 1, 1, 4, -1 } }, 0,
        -1, taxSystem);
    // A split payment with a weighed item: 28799 + 17970 + 19900 = 66669, of which 30000 is cash
    // and 36669 card.
    receiptAt(t.addSecs(64 * 60), CashReceipt, 1,
        { { QStringLiteral("Сыр российский"), 69900, 0.412, QStringLiteral("кг"), 2, 1, 4, -1 },
            { QStringLiteral("Вода питьевая 1,5 л"), 5990, 3, QStringLiteral("шт."), 1, 1, 4, -1 },
            { QStringLiteral("Доставка"), 19900, 1, QStringLiteral("усл."), 1, 4, 4, -1 } },
        30000, -1, taxSystem);
    receiptAt(t.addSecs(150 * 60), CashReceipt, 3,
        { { QStringLiteral("Закупка ягод у населения"), 25000, 2.5, QStringLiteral("кг"), 6, 1, 4, -1 } }, -1,
        0, taxSystem);
    closeShiftAt(now.addSecs(-3600));
    // Cleared only after the shift is closed, or the closing report would become the first unsent
    // document.
    buildingHistory = false;
}

// Reads state without changing it. |brief| drops the storage's life time and transport sections
// and keeps the rest.
QJsonObject SimRegister::status(bool brief) const
{
    const QDateTime now = clock();
    // Counts stored documents only, hence + 1 and not the + 2 of the reports: firstUnsent 14 and
    // lastNumber() 15 give 2.
    const int unsent = firstUnsent == 0 ? 0 : lastNumber() - firstUnsent + 1;

    QJsonObject fs;
    fs.insert(QStringLiteral("cycleIsOpen"), cycleOpened);
    fs.insert(QStringLiteral("debugMode"), 0);
    fs.insert(QStringLiteral("fsNumber"), id.fsNumber);
    fs.insert(QStringLiteral("fsVersion"), QStringLiteral("fn debug v 2.13"));
    fs.insert(QStringLiteral("lastDocDt"), dateValue(lastDocTime));
    fs.insert(QStringLiteral("lastDocNumber"), lastNumber());
    fs.insert(QStringLiteral("phase"), fsClosed ? 7 : 3);
    if (!brief) {
        QJsonObject life;
        life.insert(QStringLiteral("availableRegistrations"), 29);
        life.insert(QStringLiteral("completedRegistrations"), 2);
        life.insert(QStringLiteral("expirationDt"),
            dateValue(fsExpiry.isValid() ? fsExpiry : registeredAt.addMonths(36)));
        fs.insert(QStringLiteral("lifeTime"), life);
        QJsonObject transport;
        transport.insert(QStringLiteral("docIsReading"), false);
        transport.insert(
            QStringLiteral("firstDocDt"), unsent ? dateValue(timeOfNumber(firstUnsent)) : QString());
        transport.insert(QStringLiteral("firstDocNumber"), unsent ? firstUnsent : 0);
        transport.insert(QStringLiteral("offlineDocsCount"), unsent);
        transport.insert(QStringLiteral("state"), unsent ? 1 : 0);
        fs.insert(QStringLiteral("transport"), transport);
    }

    QJsonObject s;
    s.insert(QStringLiteral("agentFlags"), id.agentFlags);
    s.insert(QStringLiteral("allowGames"), false);
    s.insert(QStringLiteral("allowLotteries"), false);
    s.insert(QStringLiteral("allowServices"), true);
    s.insert(QStringLiteral("automatMode"), false);
    s.insert(QStringLiteral("cash"), static_cast<double>(cash));
    s.insert(QStringLiteral("cycleNumber"), cycleNumber);
    s.insert(QStringLiteral("cycleOpened"), cycleOpened);
    s.insert(QStringLiteral("dt"), dateValue(now));
    s.insert(QStringLiteral("email"), QStringLiteral("noreply@romashka.example"));
    s.insert(QStringLiteral("excisableGoods"), false);
    s.insert(QStringLiteral("externPrinter"), false);
    s.insert(QStringLiteral("fSfDfVersion"), QStringLiteral("1.2"));
    s.insert(QStringLiteral("fdfVersion"), QStringLiteral("1.2"));
    s.insert(QStringLiteral("fnsSite"), QStringLiteral("www.nalog.gov.ru"));
    s.insert(QStringLiteral("fsStatus"), fs);
    s.insert(QStringLiteral("internetOnly"), false);
    s.insert(QStringLiteral("introductions"), introductions);
    s.insert(QStringLiteral("introductionsSum"), static_cast<double>(introductionsSum));
    s.insert(QStringLiteral("ipAddresses"), QStringLiteral("127.0.0.1"));
    s.insert(QStringLiteral("lastCheckNumber"), lastCheckNumber);
    s.insert(QStringLiteral("makeBso"), true);
    s.insert(QStringLiteral("modelstr"), QStringLiteral("СИМ-200Ф (учебная)"));
    s.insert(QStringLiteral("ofdInn"), QStringLiteral("7704358518"));
    s.insert(QStringLiteral("ofdName"), QStringLiteral("ООО \"ОФД-Учебный\""));
    s.insert(QStringLiteral("offlineMode"), false);
    s.insert(QStringLiteral("paymentAddress"), id.address);
    s.insert(QStringLiteral("paymentPlace"), id.place);
    s.insert(QStringLiteral("payouts"), payouts);
    s.insert(QStringLiteral("payoutsSum"), static_cast<double>(payoutsSum));
    s.insert(QStringLiteral("regCashierInn"), id.cashierInn);
    s.insert(QStringLiteral("regCashierName"), id.cashierName);
    s.insert(QStringLiteral("regDate"), dateValue(registeredAt));
    // Matches the registration change report, the second document makeHistory() stores.
    s.insert(QStringLiteral("regDocNumber"), 2);
    s.insert(QStringLiteral("regNumber"), id.regNumber);
    s.insert(QStringLiteral("serial"), id.serial);
    s.insert(QStringLiteral("taxes"), id.taxes);
    s.insert(QStringLiteral("useEncryption"), false);
    s.insert(QStringLiteral("userInn"), id.inn);
    s.insert(QStringLiteral("userName"), id.userName);
    // Keys a real server sends that the client does not show.
    s.insert(QStringLiteral("cashBoxNumber"), 1);
    s.insert(QStringLiteral("cashier"), id.cashierName);
    s.insert(QStringLiteral("flags"), 0);
    s.insert(QStringLiteral("fsNumber"), id.fsNumber);
    s.insert(QStringLiteral("mode"), fsClosed ? 0 : 2);
    s.insert(QStringLiteral("model"), 200);
    s.insert(QStringLiteral("shortFlags"), 0);
    s.insert(QStringLiteral("subMode"), 0);
    s.insert(QStringLiteral("ver"), QString::fromLatin1(registerVersion));
    s.insert(QStringLiteral("subver"), QStringLiteral("27"));
    return s;
}

// Uses the register's own clock, which never falls behind the last document; openShiftAt() itself
// takes any time it is given.
QJsonObject SimRegister::openShift()
{
    return openShiftAt(clock());
}

QJsonObject SimRegister::closeShift()
{
    return closeShiftAt(clock());
}

// Works with the shift open or closed and ends nothing. It reports totals of the whole storage
// and, like the shift closing report, counts itself among the unsent documents.
QJsonObject SimRegister::calcReport()
{
    if (fsClosed)
        return errorDocument(FsClosed, QStringLiteral("ФН закрыт"));
    const QDateTime when = clock();
    QJsonArray props = headerProps();
    props.append(makeDate(1012, when));
    props.append(make(1038, cycleNumber));
    const int first = firstUnsent != 0 ? firstUnsent : (buildingHistory ? 0 : lastNumber() + 1);
    const int unsent = first == 0 ? 0 : lastNumber() + 2 - first;
    props.append(make(1097, unsent));
    if (unsent > 0)
        props.append(makeDate(1098, first <= lastNumber() ? timeOfNumber(first) : when));
    props.append(makeStructured(1157, shiftCounters(true)));
    return storeDocument(CalcReport, QStringLiteral("ОТЧЕТ О ТЕКУЩЕМ СОСТОЯНИИ РАСЧЕТОВ"), props, when);
}

// Can't be undone here: afterwards the operations that produce documents answer FsClosed, while
// status() and document() still work.
QJsonObject SimRegister::closeFs()
{
    if (fsClosed)
        return errorDocument(FsClosed, QStringLiteral("ФН закрыт"));
    if (cycleOpened)
        return errorDocument(
            ShiftOpenForFsClose, QStringLiteral("Смена открыта - закройте смену перед закрытием ФН"));
    const QDateTime when = clock();
    QJsonArray props = headerProps();
    props.append(makeDate(1012, when));
    props.append(make(1038, cycleNumber));
    props.append(makeStructured(1157, shiftCounters(true)));
    const QJsonObject doc = storeDocument(
        FsCloseReport, QStringLiteral("ОТЧЕТ О ЗАКРЫТИИ ФИСКАЛЬНОГО НАКОПИТЕЛЯ"), props, when);
    // Set after the report is stored, so the report is the storage's last document.
    fsClosed = true;
    return doc;
}

// Any number outside 1..lastNumber() gets an error document, which also keeps the index below
// within docs.
QJsonObject SimRegister::document(int number) const
{
    if (number < 1 || number > lastNumber())
        return errorDocument(DocumentNotFound, QStringLiteral("Документ № %1 не найден в ФН").arg(number));
    if (number <= seriesCount)
        return seriesDocument(number);
    return docs.at(number - seriesCount - 1);
}

// Builds a return from the properties of an earlier receipt. Nothing is stored until the final
// receiptAt(), so each early error leaves the register as it was.
QJsonObject SimRegister::makeReturn(const QJsonObject& data)
{
    const int type = static_cast<int>(intOf(data.value(QStringLiteral("type"))));
    // Type 2 becomes settlement sign 2, where cash leaves the drawer; any other type becomes 4,
    // where cash comes in.
    const int sign = type == 2 ? 2 : 4;
    QVector<Item> items;
    // -1 marks a payment the data doesn't mention, which is told apart from a stated 0 further
    // down.
    qint64 cashPaid = -1;
    qint64 cardPaid = -1;
    int taxSystem = id.taxes & 1 ? 1 : (id.taxes & ~(id.taxes - 1));
    for (const QJsonValue& v : data.value(QStringLiteral("fiscprops")).toArray()) {
        const QJsonObject prop = v.toObject();
        const int tag = static_cast<int>(intOf(prop.value(QStringLiteral("tag"))));
        const QJsonValue value = prop.value(QStringLiteral("value"));
        switch (tag) {
        case 1031:
            cashPaid = intOf(value);
            break;
        case 1081:
            cardPaid = intOf(value);
            break;
        case 1055:
            taxSystem = static_cast<int>(intOf(value, taxSystem));
            break;
        // Refuses a receipt that names another register. Data without this property passes.
        case 1037:
            if (value.toString().trimmed() != id.regNumber)
                return errorDocument(OtherRegister,
                    QStringLiteral("Чек пробит на другой ККТ (РН %1)").arg(value.toString().trimmed()));
            break;
        case 1059: {
            Item item;
            item.name.clear();
            item.unit.clear();
            item.cost = -1;
            for (const QJsonValue& c : prop.value(QStringLiteral("fiscprops")).toArray()) {
                const QJsonObject child = c.toObject();
                const QJsonValue cv = child.value(QStringLiteral("value"));
                switch (intOf(child.value(QStringLiteral("tag")))) {
                case 1030:
                    item.name = cv.toString();
                    break;
                case 1079:
                    item.price = intOf(cv);
                    break;
                case 1023:
                    item.quantity = numberOf(cv, 1);
                    break;
                case 1197:
                    item.unit = cv.toString();
                    break;
                case 1199:
                    item.taxRate = static_cast<int>(intOf(cv, 6));
                    break;
                case 1212:
                    item.itemKind = static_cast<int>(intOf(cv, 1));
                    break;
                case 1214:
                    item.paymentMethod = static_cast<int>(intOf(cv, 4));
                    break;
                case 1043:
                    // Keeps the sum as it stood on the receipt, so itemCost() doesn't recompute it
                    // and the payments still match. Without it the cost comes from price and
                    // quantity.
                    item.cost = intOf(cv, -1);
                    break;
                }
            }
            if (item.name.isEmpty() || item.quantity <= 0 || item.price < 0)
                return errorDocument(
                    BadReturnData, QStringLiteral("Предмет расчета без наименования, цены или количества"));
            items.append(item);
            break;
        }
        default:
            break;
        }
    }
    if (items.isEmpty())
        return errorDocument(BadReturnData, QStringLiteral("В чеке нет предметов расчета"));
    qint64 total = 0;
    for (const Item& item : items)
        total += itemCost(item);
    // With neither payment given the whole sum is returned in cash.
    if (cashPaid < 0 && cardPaid < 0)
        cashPaid = total;
    // A single missing payment becomes 0, not the rest of the total: for a total of 95000 with
    // only 30000 cash stated, the check below answers PaymentMismatch.
    cashPaid = qMax<qint64>(cashPaid, 0);
    cardPaid = qMax<qint64>(cardPaid, 0);
    if (cashPaid + cardPaid != total)
        return errorDocument(PaymentMismatch,
            QStringLiteral("Сумма оплаты %1 не равна итогу чека %2")
                .arg(money(cashPaid + cardPaid), money(total)));
    // Both payments are zero or more by now, so receiptAt() takes them as they are. It can still
    // refuse, for a closed storage or too little cash in the drawer.
    return receiptAt(clock(), CashReceipt, sign, items, cashPaid, cardPaid, taxSystem);
}
