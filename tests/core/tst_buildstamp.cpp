/*
 * Feeds buildStamp() date and time texts in the compiler's format and expects an ISO 8601 stamp,
 * or an empty text when they name no real moment. The same rows run under several default locales,
 * and a last test uses the __DATE__ and __TIME__ of this very build. The default locale is shared
 * by the whole process, so it is reset after each run.
 */
#include "buildstamp.h"

#include <QDateTime>
#include <QLocale>
#include <QtTest>

class tst_BuildStamp : public QObject {
    Q_OBJECT

private slots:
    void cleanup();
    void stamp_data();
    void stamp();
    void thisBuildHasAStamp();
};

void tst_BuildStamp::cleanup()
{
    // Runs after each data row, also a failed one, so no locale leaks into the next.
    QLocale::setDefault(QLocale::c());
}

void tst_BuildStamp::stamp_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("time");
    QTest::addColumn<QString>("stamp");

    struct Row {
        const char* name;
        const char* date;
        const char* time;
        const char* stamp;
    };
    // As the compiler writes __DATE__ and __TIME__: a day below 10 is padded with a blank.
    const Row rows[] = {
        { "day below 10 (two blanks)", "Jul  8 2019", "11:01:07", "2019-07-08T11:01:07" },
        { "two-digit day", "Jul 28 2019", "11:01:07", "2019-07-28T11:01:07" },
        { "first of January at midnight", "Jan  1 2020", "00:00:00", "2020-01-01T00:00:00" },
        { "leap day", "Feb 29 2024", "23:59:59", "2024-02-29T23:59:59" },
        { "no such day", "Feb 30 2023", "10:00:00", "" },
        { "month in Russian", "июл  8 2019", "11:01:07", "" },
        { "hour out of range", "Jul  8 2019", "25:01:07", "" },
        { "garbage", "not a date", "nor a time", "" },
        { "empty", "", "", "" },
    };
    // The system's language must not matter: the compiler's month names are English.
    for (const char* locale : { "C", "en_US", "ru_RU", "de_DE" }) {
        // 4 locales by 9 rows make 36 runs, tagged like "ru_RU, leap day".
        for (const Row& row : rows) {
            // The date alone is read as UTF-8, since one row holds a Cyrillic month.
            QTest::addRow("%s, %s", locale, row.name)
                << QString::fromLatin1(locale) << QString::fromUtf8(row.date) << QString::fromLatin1(row.time)
                << QString::fromLatin1(row.stamp);
        }
    }
}

void tst_BuildStamp::stamp()
{
    QFETCH(QString, locale);
    QFETCH(QString, date);
    QFETCH(QString, time);
    QFETCH(QString, stamp);

    QLocale::setDefault(QLocale(locale));
    QCOMPARE(buildStamp(date, time), stamp);
}

void tst_BuildStamp::thisBuildHasAStamp()
{
    QLocale::setDefault(QLocale(QStringLiteral("ru_RU")));
    const QString stamp = buildStamp(QLatin1String(__DATE__), QLatin1String(__TIME__));
    // Parsing and printing again must give the same text, so a stamp that merely parses is not
    // enough.
    const QDateTime parsed = QDateTime::fromString(stamp, Qt::ISODate);
    QVERIFY2(parsed.isValid(), qPrintable(stamp));
    QCOMPARE(parsed.toString(Qt::ISODate), stamp);
    QCOMPARE(parsed.time().toString(QStringLiteral("hh:mm:ss")), QLatin1String(__TIME__));
}

QTEST_GUILESS_MAIN(tst_BuildStamp)
#include "tst_buildstamp.moc"
