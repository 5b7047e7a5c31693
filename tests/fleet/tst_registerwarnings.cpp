// The warnings one status gives, as one table: thresholds on both sides, month and year ends,
// leap days, registers and users in other zones.

#include <QTest>

#include "literals.h"
#include "registerwarnings.h"

namespace {

using W = RegisterWarnings;

// A register's reply in the few fields the rows vary. The defaults describe a register with
// nothing to warn about (shift closed, storage good until 2029, nothing unsent), so a row changes
// just the fields it is about and any extra warning in its result comes from those.
struct Status {
    QString dt;
    bool open = false;
    int shift = 5;
    QString expiry = "2029-01-01T00:00:00"_s;
    int unsent = 0;
    QString firstUnsent;
    QString lastDoc;
    int phase = 3;

    // Nests the fields the way factsOf() reads them: the register's own time and shift directly
    // under cashboxStatus, the storage's data one level down in fsStatus, and the expiry and the
    // unsent documents deeper still. A key misspelt here would read as absent and could turn a row
    // that expects no warnings into one that proves nothing.
    QVariantMap toMap() const
    {
        QVariantMap transport { { "offlineDocsCount"_s, unsent }, { "firstDocDt"_s, firstUnsent },
            { "firstDocNumber"_s, unsent ? 100 : 0 } };
        QVariantMap fs { { "phase"_s, phase }, { "lastDocNumber"_s, 120 }, { "lastDocDt"_s, lastDoc },
            { "lifeTime"_s, QVariantMap { { "expirationDt"_s, expiry } } }, { "transport"_s, transport } };
        QVariantMap s { { "serial"_s, "0491"_s }, { "cycleOpened"_s, open }, { "cycleNumber"_s, shift },
            { "fsStatus"_s, fs } };
        // Without a time the key is left out altogether, not sent as an empty string.
        if (!dt.isEmpty())
            s.insert("dt"_s, dt);
        return QVariantMap { { "cashboxStatus"_s, s } };
    }
};

// A moment in UTC, for "now" and for expected results. The text has no offset, so Qt parses it as
// local time; setTimeSpec() then relabels it and keeps the digits, where toUTC() would shift them
// by the zone of the computer running the test.
QDateTime utc(const char* text)
{
    QDateTime t = QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
    t.setTimeSpec(Qt::UTC);
    return t;
}

// The register's wall clock, not yet a moment: the digits carry a UTC label until factsOf()
// applies the register's zone. With Moscow, wall("2026-12-18T08:00:00") becomes 05:00 UTC. It must
// not be mixed up with utc(), whose result is already a moment.
QDateTime wall(const char* text)
{
    return RegisterWarnings::readRegisterTime(QString::fromLatin1(text));
}

// Turns the warnings into plain strings so that one comparison checks their number, order,
// severity and wording. A severity other than Critical is shown as yellow.
QStringList render(const QList<W::Warning>& list)
{
    QStringList out;
    for (const W::Warning& w : list)
        out << (w.severity == W::Severity::Critical ? "red: "_s : "yellow: "_s) + w.text;
    return out;
}

} // namespace

// QTest finds the tests through the private slots. A slot ending in _data is not run as a test; it
// fills the table for the slot of the same name, which then runs once per row.
class tst_RegisterWarnings : public QObject {
    Q_OBJECT

private slots:
    void table_data();
    void table();
    void thresholds();
    void facts();
    void readRegisterTime_data();
    void readRegisterTime();
};

// Values are streamed into a row in the order the columns are added. The two zones are both
// QByteArray, the user's first, so QTest's type check would not notice them swapped.
void tst_RegisterWarnings::table_data()
{
    QTest::addColumn<QVariantMap>("status");
    QTest::addColumn<QDateTime>("opened");
    QTest::addColumn<QDateTime>("now");
    // The zone the user reads times in; the dates in the warnings are written in it.
    QTest::addColumn<QByteArray>("zone");
    // The zone the register is set to keep.
    QTest::addColumn<QByteArray>("registerZone");
    QTest::addColumn<QStringList>("expected");

    // The register keeps Moscow time (UTC+3); so does the user, unless the row says otherwise.
    const QDateTime now = utc("2026-12-18T07:00:00");
    const QByteArray msk = "Europe/Moscow";
    // The base of the rows below: 10:00 in Moscow is the 07:00 UTC of "now", so the clock agrees
    // to the second. A row that moves "now" has to move dt as well, or a clock warning joins its
    // result.
    Status healthy;
    healthy.dt = "2026-12-18T10:00:00"_s;
    healthy.lastDoc = "2026-12-18T09:00:00"_s;

    QTest::newRow("healthy") << healthy.toMap() << QDateTime() << now << msk << msk << QStringList();

    // The reply says only that a shift is open and its number, so the opening time comes in a
    // column of its own. From 08:00 on the 17th to 10:00 on the 18th is 26 h.
    Status s = healthy;
    s.open = true;
    QTest::newRow("shift 26 h") << s.toMap() << wall("2026-12-17T08:00:00") << now << msk << msk
                                << QStringList {
                                       "red: Смена открыта 26 ч: закройте смену, чеки не пробиваются"_s
                                   };
    // The limit is inclusive: at 24 h to the minute the warning is already red.
    QTest::newRow("shift exactly 24 h")
        << s.toMap() << wall("2026-12-17T10:00:00") << now << msk << msk
        << QStringList { "red: Смена открыта 24 ч: закройте смену, чеки не пробиваются"_s };
    // Hours are rounded down, so 23 h 59 min shows as 23 and stays yellow. The time to close by is
    // the opening plus 24 h, 10:01 the next day.
    QTest::newRow("shift 23 h 59 min")
        << s.toMap() << wall("2026-12-17T10:01:00") << now << msk << msk
        << QStringList {
               "yellow: Смена открыта 23 ч: закройте смену до 18.12.2026 10:01, потом чеки не пробиваются"_s
           };
    // The yellow threshold is inclusive too; the next row, one minute younger, gives nothing.
    QTest::newRow("shift exactly 22 h")
        << s.toMap() << wall("2026-12-17T12:00:00") << now << msk << msk
        << QStringList {
               "yellow: Смена открыта 22 ч: закройте смену до 18.12.2026 12:00, потом чеки не пробиваются"_s
           };
    QTest::newRow("shift 21 h 59 min")
        << s.toMap() << wall("2026-12-17T12:01:00") << now << msk << msk << QStringList();
    // Opened on the last day of February of a leap year: 24 h later is the 29th.
    Status leap = s;
    // 06:30 UTC is 09:30 in Moscow, so the shift has been open for 23 h 30 min, shown as 23.
    leap.dt = "2028-02-29T09:30:00"_s;
    QTest::newRow("shift over a leap day")
        << leap.toMap() << wall("2028-02-28T10:00:00") << utc("2028-02-29T06:30:00") << msk << msk
        << QStringList {
               "yellow: Смена открыта 23 ч: закройте смену до 29.02.2028 10:00, потом чеки не пробиваются"_s
           };
    // Over a month's end, and the user in Yekaterinburg (UTC+5) reads the time in their own zone.
    Status monthEnd = s;
    // The shift opened at 09:30 Moscow time, 06:30 UTC, and now is 05:00 UTC the next day: 22 h 30
    // min. Its 24 h end at 06:30 UTC, which is 11:30 for the user.
    monthEnd.dt = "2026-12-01T08:00:00"_s;
    QTest::newRow("shift over a month end, user two zones east")
        << monthEnd.toMap() << wall("2026-11-30T09:30:00") << utc("2026-12-01T05:00:00")
        << QByteArray("Asia/Yekaterinburg") << msk
        << QStringList {
               "yellow: Смена открыта 22 ч: закройте смену до 01.12.2026 11:30, потом чеки не пробиваются"_s
           };

    // With no opening time, the last document gives the least age the shift can have. From 09:00
    // on the 17th to 10:00 on the 18th is 25 h, past the limit, so the warning is red whenever the
    // shift began. In the next row that document is one hour old, which proves nothing, so there
    // is no warning.
    Status unknown = s;
    unknown.lastDoc = "2026-12-17T09:00:00"_s;
    QTest::newRow("shift open since unknown, last document 25 h ago")
        << unknown.toMap() << QDateTime() << now << msk << msk
        << QStringList {
               "red: Смена открыта с неизвестного времени, последний документ — 25 ч назад: закройте "
               "смену, чеки не пробиваются"_s
           };
    QTest::newRow("shift open since unknown, last document recent")
        << s.toMap() << QDateTime() << now << msk << msk << QStringList();
    // An opening eight days old would be red if it counted; the reply saying the shift is closed
    // overrides it.
    Status closed = healthy;
    QTest::newRow("shift closed, opening kept from before")
        << closed.toMap() << wall("2026-12-10T08:00:00") << now << msk << msk << QStringList();

    // Days left are calendar days, not full 24-hour spans: 18 December to 3 January is 13 + 3 =
    // 16, though at 10:00 only 15 days and 14 hours remain.
    Status fs = healthy;
    fs.expiry = "2027-01-03T00:00:00"_s;
    QTest::newRow("storage ends in 16 days, over the year end")
        << fs.toMap() << QDateTime() << now << msk << msk
        << QStringList { "yellow: ФН действует до 03.01.2027: осталось 16 дней, закажите замену"_s };
    // 13 days left in December and 17 in January make 30, the last count that still warns; the 31
    // of the next storage row is quiet.
    fs.expiry = "2027-01-17T00:00:00"_s;
    QTest::newRow("storage ends in 30 days")
        << fs.toMap() << QDateTime() << now << msk << msk
        << QStringList { "yellow: ФН действует до 17.01.2027: осталось 30 дней, "
                         "закажите замену"_s };
    fs.expiry = "2027-01-18T00:00:00"_s;
    QTest::newRow("storage ends in 31 days")
        << fs.toMap() << QDateTime() << now << msk << msk << QStringList();
    // Three days is where red begins; four, in the next row, is still yellow.
    fs.expiry = "2026-12-21T00:00:00"_s;
    QTest::newRow("storage ends in 3 days")
        << fs.toMap() << QDateTime() << now << msk << msk
        << QStringList { "red: ФН действует до 21.12.2026: осталось 3 дня, "
                         "закажите замену"_s };
    fs.expiry = "2026-12-22T00:00:00"_s;
    QTest::newRow("storage ends in 4 days")
        << fs.toMap() << QDateTime() << now << msk << msk
        << QStringList { "yellow: ФН действует до 22.12.2026: осталось 4 дня, "
                         "закажите замену"_s };
    fs.expiry = "2026-12-19T00:00:00"_s;
    QTest::newRow("storage ends tomorrow")
        << fs.toMap() << QDateTime() << now << msk << msk
        << QStringList { "red: ФН действует до 19.12.2026: остался 1 день, "
                         "закажите замену"_s };
    // Zero calendar days left but 13 hours still to go: worded as the last day, not as expired.
    fs.expiry = "2026-12-18T23:00:00"_s;
    QTest::newRow("storage ends tonight") << fs.toMap() << QDateTime() << now << msk << msk
                                          << QStringList { "red: ФН действует до 18.12.2026: последний день, "
                                                           "закажите замену"_s };
    // An expiry equal to the current moment already counts as expired.
    fs.expiry = "2026-12-18T10:00:00"_s;
    QTest::newRow("storage ends this moment")
        << fs.toMap() << QDateTime() << now << msk << msk
        << QStringList {
               "red: ФН действует до 18.12.2026: срок ФН истёк, замените ФН, чеки пробивать нельзя"_s
           };
    // In 2028 the 29th lies between 28 February and 1 March, so two days are left. The same dates
    // in 2027, below, leave one.
    Status leapFs = healthy;
    leapFs.dt = "2028-02-28T12:00:00"_s;
    leapFs.expiry = "2028-03-01T00:00:00"_s;
    QTest::newRow("storage ends over a leap day")
        << leapFs.toMap() << QDateTime() << utc("2028-02-28T09:00:00") << msk << msk
        << QStringList { "red: ФН действует до 01.03.2028: осталось 2 дня, закажите замену"_s };
    leapFs.dt = "2027-02-28T12:00:00"_s;
    leapFs.expiry = "2027-03-01T00:00:00"_s;
    QTest::newRow("storage ends over February's end, no leap day")
        << leapFs.toMap() << QDateTime() << utc("2027-02-28T09:00:00") << msk << msk
        << QStringList { "red: ФН действует до 01.03.2027: остался 1 день, закажите замену"_s };

    // The age of the first unsent document is in calendar days as well: 20 November to 18 December
    // is 10 + 18 = 28, though two hours short of 28 full days. The days left before blocking are
    // 30 minus that age, here 2.
    Status unsent = healthy;
    unsent.unsent = 17;
    unsent.firstUnsent = "2026-11-20T12:00:00"_s;
    QTest::newRow("unsent 28 days, over a month end")
        << unsent.toMap() << QDateTime() << now << msk << msk
        << QStringList {
               "red: 17 документов не переданы в ОФД, первый от 20.11.2026 (28 дней): через 2 дня ФН "
               "заблокируется"_s
           };
    // 25 days is the first red age; 24, in the next row, is yellow with 30 - 24 = 6 days left.
    unsent.firstUnsent = "2026-11-23T12:00:00"_s;
    QTest::newRow("unsent 25 days") << unsent.toMap() << QDateTime() << now << msk << msk
                                    << QStringList {
                                           "red: 17 документов не переданы в ОФД, первый от 23.11.2026 (25 "
                                           "дней): через 5 дней ФН заблокируется"_s
                                       };
    unsent.firstUnsent = "2026-11-24T12:00:00"_s;
    QTest::newRow("unsent 24 days") << unsent.toMap() << QDateTime() << now << msk << msk
                                    << QStringList {
                                           "yellow: 17 документов не переданы в ОФД, первый от 24.11.2026 "
                                           "(24 дня): через 6 дней ФН заблокируется"_s
                                       };
    // Three days is the youngest age that warns. One document also checks the singular wording.
    unsent.unsent = 1;
    unsent.firstUnsent = "2026-12-15T12:00:00"_s;
    QTest::newRow("one unsent 3 days")
        << unsent.toMap() << QDateTime() << now << msk << msk
        << QStringList { "yellow: 1 документ не передан в ОФД, первый от 15.12.2026 (3 "
                         "дня): через 27 дней ФН заблокируется"_s };
    // 23:59 on the 16th is two calendar days before the 18th, under the threshold.
    unsent.firstUnsent = "2026-12-16T23:59:00"_s;
    QTest::newRow("one unsent 2 days") << unsent.toMap() << QDateTime() << now << msk << msk << QStringList();
    // 1 February to 2 March is 28 + 2 = 30 days in a leap year, which reaches the limit: the text
    // says blocked instead of counting down. In 2027, below, it is 29 days and one is left. The 22
    // checks the plural form that goes with numbers ending in 2.
    Status leapUnsent = healthy;
    leapUnsent.dt = "2028-03-02T10:00:00"_s;
    leapUnsent.unsent = 22;
    leapUnsent.firstUnsent = "2028-02-01T09:00:00"_s;
    QTest::newRow("unsent 30 days over a leap February")
        << leapUnsent.toMap() << QDateTime() << utc("2028-03-02T07:00:00") << msk << msk
        << QStringList {
               "red: 22 документа не переданы в ОФД, первый от 01.02.2028 (30 дней): ФН заблокирован, "
               "пока документы не переданы"_s
           };
    leapUnsent.dt = "2027-03-02T10:00:00"_s;
    leapUnsent.firstUnsent = "2027-02-01T09:00:00"_s;
    QTest::newRow("unsent 29 days over a plain February")
        << leapUnsent.toMap() << QDateTime() << utc("2027-03-02T07:00:00") << msk << msk
        << QStringList {
               "red: 22 документа не переданы в ОФД, первый от 01.02.2027 (29 дней): через 1 день ФН "
               "заблокируется"_s
           };

    // 10:12 in Moscow against a "now" of 10:00. The warning gives the size of the difference
    // without its direction, so the row 12 minutes behind expects the same text.
    Status clock = healthy;
    clock.dt = "2026-12-18T10:12:00"_s;
    QTest::newRow("clock 12 min ahead")
        << clock.toMap() << QDateTime() << now << msk << msk
        << QStringList { "yellow: Часы кассы расходятся с компьютером на 12 мин"_s };
    clock.dt = "2026-12-18T09:48:00"_s;
    QTest::newRow("clock 12 min behind")
        << clock.toMap() << QDateTime() << now << msk << msk
        << QStringList { "yellow: Часы кассы расходятся с компьютером на 12 мин"_s };
    clock.dt = "2026-12-18T10:05:00"_s;
    QTest::newRow("clock 5 min ahead") << clock.toMap() << QDateTime() << now << msk << msk << QStringList();
    // Half an hour and more off is off by that much, whole hours too: none of it is a zone.
    for (const auto& [dt, minutes] : { std::pair { "2026-12-18T10:40:00", 40 }, { "2026-12-18T11:10:00", 70 },
             { "2026-12-18T11:00:00", 60 }, { "2026-12-18T07:00:00", 180 } }) {
        // The last time, 07:00, is three hours behind and equals the UTC hour; it is still
        // reported as 180 minutes off and not taken for another zone.
        clock.dt = QString::fromLatin1(dt);
        QTest::addRow("clock off %d min", minutes)
            << clock.toMap() << QDateTime() << now << msk << msk
            << QStringList { "yellow: Часы кассы расходятся с компьютером на %1 мин"_s.arg(minutes) };
    }

    // A register in Vladivostok (UTC+10) seen from Moscow: its zone is no clock error, and its
    // dates are shown in Moscow time.
    Status east = healthy;
    // 17:00 in Vladivostok is 07:00 UTC, so the clock is right. The first unsent document, 05:30
    // on 20 November there, is 22:30 on the 19th in Moscow, and that date is shown. The age is
    // still counted on the register's calendar, 20 November to 18 December, 28 days; on the user's
    // it would be 29.
    east.dt = "2026-12-18T17:00:00"_s;
    east.unsent = 5;
    east.firstUnsent = "2026-11-20T05:30:00"_s;
    QTest::newRow("register seven zones east of the user")
        << east.toMap() << QDateTime() << now << msk << QByteArray("Asia/Vladivostok")
        << QStringList {
               "red: 5 документов не переданы в ОФД, первый от 19.11.2026 (28 дней): через 2 дня ФН "
               "заблокируется"_s
           };
    // The same register where nobody said it keeps Vladivostok time: seven hours off Moscow's.
    QTest::newRow("register seven zones east, set to none")
        << east.toMap() << QDateTime() << now << msk << msk
        << QStringList {
               "red: 5 документов не переданы в ОФД, первый от 20.11.2026 (28 дней): через 2 дня ФН "
               "заблокируется"_s,
               "yellow: Часы кассы расходятся с компьютером на 420 мин"_s
           };
    // A register in Kaliningrad (UTC+2) seen from Novosibirsk (UTC+7): its 24 h end on the 18th
    // there and after midnight, on the 19th, for the user.
    Status west = healthy;
    // Opened at 20:00 in Kaliningrad, 18:00 UTC, and now is 16:30 UTC the next day: 22 h 30 min.
    // The limit, 18:00 UTC on the 18th, is 01:00 on the 19th in Novosibirsk.
    west.open = true;
    west.dt = "2026-12-18T18:30:00"_s;
    QTest::newRow("register five zones west of the user")
        << west.toMap() << wall("2026-12-17T20:00:00") << utc("2026-12-18T16:30:00")
        << QByteArray("Asia/Novosibirsk") << QByteArray("Europe/Kaliningrad")
        << QStringList {
               "yellow: Смена открыта 22 ч: закройте смену до 19.12.2026 01:00, потом чеки не пробиваются"_s
           };

    // The expiry is already past, yet only the closed warning is expected: a closed storage gives
    // no expiry warning beside it.
    Status closedFs = healthy;
    closedFs.phase = 7;
    closedFs.expiry = "2026-12-01T00:00:00"_s;
    QTest::newRow("storage closed") << closedFs.toMap() << QDateTime() << now << msk << msk
                                    << QStringList { "red: ФН закрыт"_s };
    closedFs.phase = 263; // only the low eight bits count
    // 263 is 256 + 7, so its low eight bits are the 7 of the row above.
    QTest::newRow("storage closed, high bits set")
        << closedFs.toMap() << QDateTime() << now << msk << msk << QStringList { "red: ФН закрыт"_s };

    // Red comes first, although the storage follows the shift when both are yellow, as in
    // thresholds(). The yellow ones keep the order shift, unsent documents, clock.
    Status many = healthy;
    many.open = true;
    many.dt = "2026-12-18T10:09:00"_s;
    many.expiry = "2026-12-20T00:00:00"_s;
    many.unsent = 3;
    many.firstUnsent = "2026-12-10T10:00:00"_s;
    QTest::newRow("several, worst first")
        << many.toMap() << wall("2026-12-17T11:00:00") << now << msk << msk
        << QStringList { "red: ФН действует до 20.12.2026: осталось 2 дня, закажите замену"_s,
               "yellow: Смена открыта 23 ч: закройте смену до 18.12.2026 11:00, потом чеки не пробиваются"_s,
               "yellow: 3 документа не переданы в ОФД, первый от 10.12.2026 (8 дней): через 22 дня ФН заблокируется"_s,
               "yellow: Часы кассы расходятся с компьютером на 9 мин"_s };

    // A reply without cashboxStatus gives no warnings, not one about a missing clock or storage.
    QTest::newRow("empty reply") << QVariantMap() << QDateTime() << now << msk << msk << QStringList();
}

// Two steps, each with its own zone: factsOf() reads the reply in the register's zone, then of()
// weighs the facts against the default thresholds and writes dates in the user's zone.
void tst_RegisterWarnings::table()
{
    QFETCH(QVariantMap, status);
    QFETCH(QDateTime, opened);
    QFETCH(QDateTime, now);
    QFETCH(QByteArray, zone);
    QFETCH(QByteArray, registerZone);
    QFETCH(QStringList, expected);
    const QTimeZone tz(zone);
    // A zone missing from the system's time zone data stops the row here under its name, instead
    // of as a puzzling difference in the texts.
    QVERIFY2(tz.isValid(), zone.constData());
    const QTimeZone kept(registerZone);
    QVERIFY2(kept.isValid(), registerZone.constData());
    QCOMPARE(render(W::of(W::factsOf(status, opened, now, kept), W::Thresholds(), tz)), expected);
}

void tst_RegisterWarnings::thresholds()
{
    // The same status against other thresholds: the shift warns from 10 h, the storage from 60
    // days, the clock from 15 min.
    Status s;
    // With the default thresholds this status would give the clock warning alone. Here 23:00 to
    // 10:00 is 11 h, between 10 and 12; 18 December to 1 February is 13 + 31 + 1 = 45 days, under
    // 60; and 12 minutes off is under 15.
    s.open = true;
    s.dt = "2026-12-18T10:12:00"_s;
    s.expiry = "2027-02-01T00:00:00"_s;
    W::Thresholds t;
    t.shiftWarnHours = 10;
    t.shiftLimitHours = 12;
    t.fsWarnDays = 60;
    t.clockMinutes = 15;
    const QTimeZone msk("Europe/Moscow");
    // This form of of() takes the reply itself and does both steps in one call; the single zone
    // serves for register and user.
    const QStringList got
        = render(W::of(s.toMap(), wall("2026-12-17T23:00:00"), utc("2026-12-18T07:00:00"), t, msk));
    QCOMPARE(got,
        (QStringList {
            "yellow: Смена открыта 11 ч: закройте смену до 18.12.2026 11:00, потом чеки не пробиваются"_s,
            "yellow: ФН действует до 01.02.2027: осталось 45 дней, закажите замену"_s }));
}

void tst_RegisterWarnings::facts()
{
    // What the page's columns show comes from the same reading.
    Status s;
    s.open = true;
    s.dt = "2026-12-18T10:10:30"_s;
    s.unsent = 4;
    s.firstUnsent = "2026-12-01T08:00:00"_s;
    s.lastDoc = "2026-12-18T09:58:00"_s;
    s.expiry = "2027-01-03T00:00:00"_s;
    // The register's clock is set 10 min 30 s ahead of "now" so that the checks below can tell
    // which clock a value was measured by.
    const W::Facts f = W::factsOf(
        s.toMap(), wall("2026-12-18T08:00:00"), utc("2026-12-18T07:00:00"), QTimeZone("Europe/Moscow"));
    QVERIFY(f.valid);
    QCOMPARE(f.serial, "0491"_s);
    QVERIFY(f.shiftOpen);
    QCOMPARE(f.shiftNumber, 5);
    QCOMPARE(f.shiftOpened, utc("2026-12-18T05:00:00"));
    // The shift's age runs to the register's own clock, 10:10:30 - 08:00, not to the computer's
    // 10:00. Both ends come from one clock, so its error does not distort the age.
    QCOMPARE(f.shiftSeconds, qint64(2 * 3600 + 630));
    // Midnight on 3 January in Moscow is 21:00 UTC on the 2nd; the days left, below, still count
    // to the 3rd.
    QCOMPARE(f.fsExpiry, utc("2027-01-02T21:00:00"));
    QCOMPARE(f.fsDaysLeft, 16);
    QCOMPARE(f.unsentCount, 4);
    QCOMPARE(f.firstUnsent, utc("2026-12-01T05:00:00"));
    QCOMPARE(f.unsentDays, 17);
    QCOMPARE(f.lastDocNumber, 120);
    QCOMPARE(f.lastDoc, utc("2026-12-18T06:58:00"));
    QVERIFY(f.clockKnown);
    // Positive when the register is ahead; the sign is kept here though the warning's text drops
    // it.
    QCOMPARE(f.clockSkewSeconds, qint64(630));
}

// Expected results are the digits of the text labelled UTC, as wall() relies on; text that cannot
// be read gives an invalid QDateTime.
void tst_RegisterWarnings::readRegisterTime_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("expected");
    QTest::newRow("seconds") << "2026-12-18T09:30:15"_s
                             << QDateTime(QDate(2026, 12, 18), QTime(9, 30, 15), Qt::UTC);
    QTest::newRow("minutes") << "2026-12-18T09:30"_s << QDateTime(QDate(2026, 12, 18), QTime(9, 30), Qt::UTC);
    QTest::newRow("blank separator") << "2026-12-18 09:30:00"_s
                                     << QDateTime(QDate(2026, 12, 18), QTime(9, 30), Qt::UTC);
    // The offset is dropped, not applied: 09:30+03:00 stays 09:30 and does not become 06:30, since
    // the register's zone is applied later by factsOf().
    QTest::newRow("offset left out") << "2026-12-18T09:30:00+03:00"_s
                                     << QDateTime(QDate(2026, 12, 18), QTime(9, 30), Qt::UTC);
    QTest::newRow("leap day") << "2028-02-29T00:00:00"_s
                              << QDateTime(QDate(2028, 2, 29), QTime(0, 0), Qt::UTC);
    QTest::newRow("no leap day") << "2027-02-29T00:00:00"_s << QDateTime();
    QTest::newRow("empty") << QString() << QDateTime();
    QTest::newRow("words") << "вчера вечером"_s << QDateTime();
    // Qt's own ISO parsing would take a bare date as midnight; here it has to be refused, or a
    // made-up time would enter the calculations.
    QTest::newRow("date only") << "2026-12-18"_s << QDateTime();
}

void tst_RegisterWarnings::readRegisterTime()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, expected);
    QCOMPARE(W::readRegisterTime(text), expected);
}

// Runs on QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(tst_RegisterWarnings)
#include "tst_registerwarnings.moc"
