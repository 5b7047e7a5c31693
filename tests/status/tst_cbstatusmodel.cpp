/*
 * Checks how a cash-box status reply becomes a two-column tree of captions and values. Most tests
 * wrap a small map with reply() or place one entry with placeEntry(), give it to a fresh model
 * through setStatus(), and compare the rows, often as the text made by dump(). Others read a
 * stored status, nest one as deep as the JSON reader allows, or exceed the number of rows shown.
 * Rows come in key order, because the status is a sorted map; the expected trees and the fixed row
 * numbers depend on that.
 */
#include <QAbstractItemModelTester>
#include <QFile>
#include <QJsonDocument>
#include <QtTest>

#include "cbstatusmodel.h"

namespace {

// The model looks for the register's values under this key; withoutCashBoxObject() covers replies
// where it is absent or holds something else.
QVariantMap reply(const QVariantMap& cashBox)
{
    return { { QStringLiteral("cashboxStatus"), cashBox } };
}

// The tree as text, one row a line: two blanks of indent per level, then "caption | text".
// Every row must have its text item; only caption items may have children.
QStringList dump(const QAbstractItemModel& model, const QModelIndex& parent = {}, int depth = 0)
{
    QStringList lines;
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex caption = model.index(row, 0, parent);
        const QModelIndex text = model.index(row, 1, parent);
        // A broken row becomes a marker line, which no expected tree contains, so the comparison
        // fails and shows where. Its children are not visited.
        if (!text.isValid() || model.rowCount(text) != 0) {
            lines << QStringLiteral("<broken row %1>").arg(row);
            continue;
        }
        lines << QString(depth * 2, QLatin1Char(' ')) + caption.data().toString() + QStringLiteral(" | ")
                + text.data().toString();
        // Depth first: the rows below a caption follow it at once, two blanks further in.
        lines << dump(model, caption, depth + 1);
    }
    return lines;
}

// A file that cannot be opened or parsed gives an empty map and no failure here, so a test that
// depends on the content has to check for that itself, as fullStatus() does.
QVariantMap readStatus(const QString& name)
{
    QFile file(QFINDTESTDATA(QStringLiteral("../data/status/") + name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).toVariant().toMap();
}

// A cash-box status holding "serial" and one entry at fullKey; returns the index of that entry.
QModelIndex placeEntry(CbStatusModel& model, const QString& fullKey, const QVariant& value)
{
    const QStringList parts = fullKey.split(QLatin1Char('.'));
    // Built from the innermost key outwards. For "fsStatus.lifeTime.x" the value becomes {x:
    // value}, then {lifeTime: {x: value}}, and the first part is the key in the cash box. A key
    // without dots skips the loop.
    QVariant nested = value;
    for (int i = parts.size() - 1; i > 0; --i)
        nested = QVariantMap { { parts.at(i), nested } };
    QVariantMap cashBox { { QStringLiteral("serial"), QStringLiteral("77") } };
    cashBox.insert(parts.first(), nested);
    model.setStatus(reply(cashBox));

    // Rows follow key order, so at the top the entry sits before or after "serial"; below it is alone.
    const int topRow = parts.first() < QLatin1String("serial") ? 0 : 1;
    // The parent, model.index(0, 0), is the register's own row. "cash" sorts before "serial" and
    // is row 0; "taxes" sorts after it and is row 1. Capital letters sort before small ones, so
    // "Cash" is row 0 too.
    QModelIndex index = model.index(topRow, 0, model.index(0, 0));
    for (int i = 1; i < parts.size(); ++i)
        index = model.index(0, 0, index);
    return index;
}

} // namespace

// Each test, and each data row, builds its own model, so tests do not depend on the order they run
// in.
class tst_CbStatusModel : public QObject {
    Q_OBJECT
private slots:
    void underModelTester();
    void workedExample();
    void valueRules_data();
    void valueRules();
    void captions_data();
    void captions();
    void droppedKeys();
    void withoutCashBoxObject_data();
    void withoutCashBoxObject();
    void withoutSerial();
    void secondStatusReplacesFirst();
    void fullStatus();
    void deepestParsableStatus();
    void filterKeepsMatchesAndTheirParents();
    void rowsPastTheCapAreCounted();
};

void tst_CbStatusModel::underModelTester()
{
    CbStatusModel model;
    // Attached while the model is still empty, so that each later change is checked for consistent
    // signals, indexes and parents; in this mode a breach is reported as a test failure.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Before the first status there are no rows, yet the two columns are already there.
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.columnCount(), 2);

    model.setStatus(readStatus(QStringLiteral("status.json")));
    QCOMPARE(model.rowCount(), 1);
    // From a large tree to a small one, to an empty reply and back to the large one, so that rows
    // are both removed and added under the tester.
    model.setStatus(reply({ { QStringLiteral("cash"), 1 } }));
    model.setStatus({});
    model.setStatus(readStatus(QStringLiteral("status.json")));
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.columnCount(), 2);
}

void tst_CbStatusModel::workedExample()
{
    CbStatusModel model;
    // Given out of key order on purpose of the map: it sorts them, so agentFlags comes first and
    // taxes last in the expected tree, and debugMode precedes phase.
    model.setStatus(reply({
        { QStringLiteral("serial"), QStringLiteral("0012") },
        { QStringLiteral("cash"), 250 },
        { QStringLiteral("cycleOpened"), true },
        { QStringLiteral("taxes"), 34 },
        { QStringLiteral("agentFlags"), 0 },
        { QStringLiteral("fsStatus"),
            QVariantMap { { QStringLiteral("phase"), 3 }, { QStringLiteral("debugMode"), 0 } } },
    }));

    // 250 shows as 2.50, and taxes 34 = 2 + 32 gives the names of two bits. A branch such as
    // fsStatus has an empty value text.
    const QStringList expected {
        QStringLiteral("Статус кассы № 0012 | "),
        QStringLiteral("  Признак агента | Не используется"),
        QStringLiteral("  Наличность в кассе | 2.50"),
        QStringLiteral("  Смена открыта | Да"),
        QStringLiteral("  Статус ФН | "),
        QStringLiteral("    МГМ | Нет"),
        QStringLiteral("    Фаза жизни ФН | Этап 2"),
        QStringLiteral("  Заводской номер | 0012"),
        QStringLiteral("  Используемые СНО | УСН доход, Патент"),
    };
    QCOMPARE(dump(model), expected);
}

// Each row gives a full dotted key, its value and the text expected. The key matters as much as
// the value, since money, flags, phases and dates are recognised by it.
void tst_CbStatusModel::valueRules_data()
{
    QTest::addColumn<QString>("fullKey");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("text");

    // Numbers mostly as doubles: that is what the JSON reader hands over.
    QTest::newRow("cash") << "cash" << QVariant(250.0) << "2.50";
    QTest::newRow("introductionsSum") << "introductionsSum" << QVariant(500000.0) << "5000.00";
    // The sign must survive although the whole part is zero.
    QTest::newRow("payoutsSum negative") << "payoutsSum" << QVariant(-5) << "-0.05";
    QTest::newRow("cash as numeric text") << "cash" << QVariant(QStringLiteral("1234")) << "12.34";
    QTest::newRow("cash not a number") << "cash" << QVariant(QStringLiteral("много")) << "0.00";
    QTest::newRow("cash missing value") << "cash" << QVariant() << "0.00";
    // The money rule is tried before the type of the value: true converts to 1, shown as 0.01.
    QTest::newRow("money wins over boolean") << "cash" << QVariant(true) << "0.01";

    QTest::newRow("bool true") << "allowGames" << QVariant(true) << "Да";
    QTest::newRow("bool false nested") << "fsStatus.cycleIsOpen" << QVariant(false) << "Нет";
    QTest::newRow("bool under unknown key") << "fsStatus.transport.extra" << QVariant(true) << "Да";
    // Here the order is the other way round: a boolean is shown as yes or no before the tax bits
    // are looked at.
    QTest::newRow("bool wins over taxes") << "taxes" << QVariant(true) << "Да";
    QTest::newRow("debugMode 1") << "fsStatus.debugMode" << QVariant(1.0) << "Да";
    QTest::newRow("debugMode 0") << "fsStatus.debugMode" << QVariant(0.0) << "Нет";
    // Keys are matched by their full path, so the yes/no rule for fsStatus.debugMode does not
    // reach a top-level debugMode.
    QTest::newRow("debugMode at top is a plain number") << "debugMode" << QVariant(1.0) << "1";

    QTest::newRow("phase 1") << "fsStatus.phase" << QVariant(1.0) << "Этап 1";
    QTest::newRow("phase 3") << "fsStatus.phase" << QVariant(3.0) << "Этап 2";
    QTest::newRow("phase 7") << "fsStatus.phase" << QVariant(7.0) << "Этап 3";
    QTest::newRow("phase 15") << "fsStatus.phase" << QVariant(15) << "Этап 4";
    // A number without a stage of its own is shown as it is, not rounded to a neighbouring stage.
    QTest::newRow("phase 2 unknown") << "fsStatus.phase" << QVariant(2.0) << "2";
    // 257 = 256 + 1; the low byte, 1, decides the stage.
    QTest::newRow("phase 257 low byte") << "fsStatus.phase" << QVariant(257.0) << "Этап 1";
    QTest::newRow("phase as text") << "fsStatus.phase" << QVariant(QStringLiteral("готов")) << "готов";

    QTest::newRow("taxes 0") << "taxes" << QVariant(0.0) << "Любые";
    QTest::newRow("taxes 1") << "taxes" << QVariant(1.0) << "ОСН";
    QTest::newRow("taxes 4") << "taxes" << QVariant(4.0) << "УСН доход - расход";
    QTest::newRow("taxes 34") << "taxes" << QVariant(34.0) << "УСН доход, Патент";
    // 192 = 64 + 128. Neither bit has a name, so the text is the same as for 0; adding bit 0 in
    // the next row brings out its name alone.
    QTest::newRow("taxes bits 6 and 7 only") << "taxes" << QVariant(192.0) << "Любые";
    QTest::newRow("taxes bits 0, 6 and 7") << "taxes" << QVariant(193.0) << "ОСН";
    QTest::newRow("taxes all named") << "taxes" << QVariant(63.0)
                                     << "ОСН, УСН доход, УСН доход - расход, ЕНВД, ЕСХН, Патент";
    // 256 + 8 leaves 8 in the low byte, which is the fourth name.
    QTest::newRow("taxes above low byte") << "taxes" << QVariant(256 + 8) << "ЕНВД";

    QTest::newRow("agents 0") << "agentFlags" << QVariant(0.0) << "Не используется";
    QTest::newRow("agents 4") << "agentFlags" << QVariant(4.0) << "ПЛ. АГЕНТ";
    // 65 = 64 + 1: the names are listed from the lowest bit up.
    QTest::newRow("agents 65") << "agentFlags" << QVariant(65.0) << "БАНК. ПЛ. АГЕНТ, АГЕНТ";
    // Bit 7 has no name among the agents, so the value reads as if no bit were set.
    QTest::newRow("agents 128") << "agentFlags" << QVariant(128.0) << "Не используется";
    QTest::newRow("agents all named") << "agentFlags" << QVariant(127)
                                      << "БАНК. ПЛ. АГЕНТ, БАНК. ПЛ. СУБАГЕНТ, ПЛ. АГЕНТ, ПЛ. СУБАГЕНТ, "
                                         "ПОВЕРЕННЫЙ, КОМИССИОНЕР, АГЕНТ";

    QTest::newRow("text") << "userName" << QVariant(QStringLiteral("ООО \"Ромашка\"")) << "ООО \"Ромашка\"";
    // U+202E and U+2067 would turn the reading direction of the text around them. Each control is
    // replaced by U+FFFD, one for one, so the value cannot reorder what is shown and the
    // replacement stays visible.
    QTest::newRow("text with direction controls, shown as marks")
        << "userName" << QVariant(QStringLiteral("\u202EИванов\u202C \u2067И.И.\u2069"))
        << "\uFFFDИванов\uFFFD \uFFFDИ.И.\uFFFD";
    QTest::newRow("number") << "cycleNumber" << QVariant(148.0) << "148";
    QTest::newRow("nested number") << "fsStatus.lifeTime.availableRegistrations" << QVariant(26.0) << "26";
    QTest::newRow("null") << "regDate" << QVariant() << "";
    // Dates and moments as the rest of the program shows them, on the register's own clock.
    QTest::newRow("moment") << "dt" << QVariant(QStringLiteral("2024-03-14T10:42:17")) << "14.03.2024 10:42";
    QTest::newRow("nested moment") << "fsStatus.transport.firstDocDt"
                                   << QVariant(QStringLiteral("2024-03-14T09:58:02")) << "14.03.2024 09:58";
    // The offset is not applied: 23:41 stays 23:41 whatever zone the test runs in, and the seconds
    // are dropped.
    QTest::newRow("moment with an offset, its own wall clock")
        << "fsStatus.lastDocDt" << QVariant(QStringLiteral("2024-03-14T23:41:55+07:00"))
        << "14.03.2024 23:41";
    QTest::newRow("moment in UTC") << "regDate" << QVariant(QStringLiteral("2022-10-03T12:00:00.250Z"))
                                   << "03.10.2022 12:00";
    QTest::newRow("date") << "fsStatus.lifeTime.expirationDt" << QVariant(QStringLiteral("2025-09-30"))
                          << "30.09.2025";
    // Month 13 does not parse, and the original text is kept, not an empty one.
    QTest::newRow("not a date: shown as it came")
        << "dt" << QVariant(QStringLiteral("2024-13-45T99:00:00")) << "2024-13-45T99:00:00";
    // The key decides whether a text is treated as a date, so a name that happens to look like one
    // is left alone.
    QTest::newRow("a date under a key that names none")
        << "userName" << QVariant(QStringLiteral("2024-03-14")) << "2024-03-14";
    // A list has no text form of its own and shows as an empty text.
    QTest::newRow("list") << "ipAddresses"
                          << QVariant(QVariantList { QStringLiteral("10.0.0.1"), QStringLiteral("10.0.0.2") })
                          << "";
}

void tst_CbStatusModel::valueRules()
{
    QFETCH(QString, fullKey);
    QFETCH(QVariant, value);
    QFETCH(QString, text);

    CbStatusModel model;
    const QModelIndex caption = placeEntry(model, fullKey, value);
    QVERIFY(caption.isValid());
    // An entry placed this way must be a leaf. That holds for the list value too, whose elements
    // do not become rows.
    QCOMPARE(model.rowCount(caption), 0);
    QCOMPARE(caption.siblingAtColumn(1).data().toString(), text);
    // The static function must give the same text as the tree, so the rules cannot differ between
    // the two.
    QCOMPARE(CbStatusModel::formatValue(fullKey, value), text);
}

// An unknown key is shown by its last part, "fsStatus.transport.extra" as "extra".
void tst_CbStatusModel::captions_data()
{
    QTest::addColumn<QString>("fullKey");
    QTest::addColumn<QString>("caption");

    QTest::newRow("known") << "cycleNumber"
                           << "Смена";
    QTest::newRow("known, kept as the system writes it") << "fSfDfVersion"
                                                         << "Версиф ФФД ФН";
    QTest::newRow("known nested") << "fsStatus.lifeTime.expirationDt"
                                  << "Дата окончания срока действия ФН";
    QTest::newRow("same leaf, other parent") << "fsStatus.cycleIsOpen"
                                             << "Смена открыта";
    QTest::newRow("unknown top-level") << "kktTemperature"
                                       << "kktTemperature";
    QTest::newRow("unknown nested") << "fsStatus.extra"
                                    << "extra";
    QTest::newRow("unknown deeper") << "fsStatus.transport.extra"
                                    << "extra";
    // The key names come from the reply as well, so their direction controls are replaced just as
    // those in values are.
    QTest::newRow("unknown with a direction override") << "fsStatus.\u202Eextra"
                                                       << "\uFFFDextra";
    // Captions are looked up by the full path: "cash" has one at the top level, but below another
    // parent the bare key is shown.
    QTest::newRow("known leaf under other parent") << "extra.cash"
                                                   << "cash";
    QTest::newRow("case matters") << "Cash"
                                  << "Cash";
}

void tst_CbStatusModel::captions()
{
    QFETCH(QString, fullKey);
    QFETCH(QString, caption);

    CbStatusModel model;
    const QModelIndex index = placeEntry(model, fullKey, QStringLiteral("x"));
    QCOMPARE(index.data().toString(), caption);
    QCOMPARE(CbStatusModel::captionFor(fullKey), caption);
}

// The listed keys are left out at the top level only. The same names below fsStatus must stay:
// fsNumber with its caption, and ver, which has none, under its own key.
void tst_CbStatusModel::droppedKeys()
{
    QVariantMap cashBox;
    for (const char* key : { "cashBoxNumber", "cashier", "flags", "fsNumber", "mode", "model", "shortFlags",
             "subMode", "ver", "subver", "result" })
        cashBox.insert(QString::fromLatin1(key), 1);
    cashBox.insert(QStringLiteral("serial"), QStringLiteral("0012"));
    cashBox.insert(QStringLiteral("fsStatus"),
        QVariantMap { { QStringLiteral("fsNumber"), QStringLiteral("9960440300123456") },
            { QStringLiteral("ver"), QStringLiteral("2") } });

    CbStatusModel model;
    model.setStatus(reply(cashBox));
    const QStringList expected {
        QStringLiteral("Статус кассы № 0012 | "),
        QStringLiteral("  Статус ФН | "),
        QStringLiteral("    Номер ФН | 9960440300123456"),
        QStringLiteral("    ver | 2"),
        QStringLiteral("  Заводской номер | 0012"),
    };
    QCOMPARE(dump(model), expected);
}

void tst_CbStatusModel::withoutCashBoxObject_data()
{
    QTest::addColumn<QVariantMap>("status");

    const QString key = QStringLiteral("cashboxStatus");
    QTest::newRow("empty reply") << QVariantMap();
    // A serial beside the cash-box object is not taken for the register's number; the row expects
    // an empty one.
    QTest::newRow("other keys only") << QVariantMap { { QStringLiteral("serial"), QStringLiteral("0012") } };
    QTest::newRow("text") << QVariantMap { { key, QStringLiteral("0012") } };
    QTest::newRow("number") << QVariantMap { { key, 12 } };
    // A map inside a list is not searched, even though it holds a serial.
    QTest::newRow("list") << QVariantMap { { key,
        QVariantList { QVariantMap { { QStringLiteral("serial"), 1 } } } } };
    QTest::newRow("null") << QVariantMap { { key, QVariant() } };
}

void tst_CbStatusModel::withoutCashBoxObject()
{
    QFETCH(QVariantMap, status);

    CbStatusModel model;
    model.setStatus(status);
    // The register's row and a serial row are there even without data. The number is empty, which
    // leaves two blanks before the bar in the first line.
    QCOMPARE(dump(model),
        QStringList({ QStringLiteral("Статус кассы №  | "), QStringLiteral("  Заводской номер | ") }));
}

void tst_CbStatusModel::withoutSerial()
{
    CbStatusModel model;
    QVariantMap status = reply({ { QStringLiteral("cash"), 100 }, { QStringLiteral("taxes"), 1 } });
    // Kept to show that the serial row, which the model adds by itself, does not find its way into
    // the caller's map.
    const QVariantMap original = status;
    model.setStatus(status);
    // The added serial row stands at its place in key order, between cash and taxes, not at the
    // end.
    const QStringList expected {
        QStringLiteral("Статус кассы №  | "),
        QStringLiteral("  Наличность в кассе | 1.00"),
        QStringLiteral("  Заводской номер | "),
        QStringLiteral("  Используемые СНО | ОСН"),
    };
    QCOMPARE(dump(model), expected);
    QCOMPARE(status, original);
}

// The second status replaces the first instead of being merged into it: none of the 40 rows may
// remain beside the two new ones.
void tst_CbStatusModel::secondStatusReplacesFirst()
{
    CbStatusModel model;
    model.setStatus(readStatus(QStringLiteral("status.json")));
    QCOMPARE(model.rowCount(model.index(0, 0)), 40);

    model.setStatus(reply(
        { { QStringLiteral("serial"), QStringLiteral("0099") }, { QStringLiteral("lastCheckNumber"), 3 } }));
    const QStringList expected {
        QStringLiteral("Статус кассы № 0099 | "),
        QStringLiteral("  Последния номер чека | 3"),
        QStringLiteral("  Заводской номер | 0099"),
    };
    QCOMPARE(dump(model), expected);
    QCOMPARE(model.columnCount(), 2);
}

// The fixture holds every captioned key, nested maps and dropped keys, with the server's kind of values.
void tst_CbStatusModel::fullStatus()
{
    const QVariantMap status = readStatus(QStringLiteral("status.json"));
    // Without this a missing fixture would show up as a puzzling difference between trees.
    QVERIFY(!status.isEmpty());
    // Holds the tree in the form dump() writes. Opening it as text turns CRLF into LF, and
    // skipping empty parts drops the end left by the last line break.
    QFile ref(QFINDTESTDATA("../data/status/status.ref"));
    QVERIFY(ref.open(QIODevice::ReadOnly | QIODevice::Text));
    const QStringList expected
        = QString::fromUtf8(ref.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);

    CbStatusModel model;
    model.setStatus(status);
    const QStringList actual = dump(model);
    // Comparing two lists reports the first difference only, so the whole tree is printed to make
    // several changes visible at once.
    if (actual != expected)
        qWarning().noquote() << "actual tree:\n" << actual.join(QLatin1Char('\n'));
    QCOMPARE(actual, expected);
}

// The JSON reader refuses documents nested deeper than 1024 levels; the deepest status it lets through
// must build and tear down whole.
void tst_CbStatusModel::deepestParsableStatus()
{
    // 1022 nested objects plus the two outer ones make exactly the 1024 levels allowed; one more
    // and the parse would fail.
    const int depth = 1024 - 2; // below the reply object and the cash-box object
    QByteArray json = "{\"cashboxStatus\":{\"serial\":\"1\",";
    for (int i = 0; i < depth; ++i)
        json += "\"fsStatus\":{";
    json += "\"phase\":1";
    // One brace for each nested object, then two for the cash box and the reply.
    json += QByteArray(depth, '}') + "}}";
    QJsonParseError error;
    const QVariantMap status = QJsonDocument::fromJson(json, &error).toVariant().toMap();
    // Had the parser refused the text, the model would be given an empty map and nothing deep
    // would be tested.
    QCOMPARE(error.error, QJsonParseError::NoError);

    CbStatusModel model;
    model.setStatus(status);
    // The first row under the register is fsStatus, which sorts before serial.
    QModelIndex index = model.index(0, 0, model.index(0, 0));
    QCOMPARE(index.data().toString(), QStringLiteral("Статус ФН"));
    int levels = 0;
    // Each fsStatus holds a single row and phase holds none, so the walk ends at phase. It takes
    // 1021 steps to the innermost fsStatus and one more to phase, 1022 in all.
    while (model.rowCount(index) == 1) {
        index = model.index(0, 0, index);
        ++levels;
    }
    QCOMPARE(levels, depth);
    // At this depth the full key is no longer fsStatus.phase, so neither the caption nor the stage
    // text applies: the bare key and the plain number are shown.
    QCOMPARE(index.data().toString(), QStringLiteral("phase"));
    QCOMPARE(index.siblingAtColumn(1).data().toString(), QStringLiteral("1"));
}

// The filter under the model tester: matches in captions and values, any case, with every row
// above them; a branch's own match leaves its rows out.
void tst_CbStatusModel::filterKeepsMatchesAndTheirParents()
{
    CbStatusModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setStatus(reply({
        { QStringLiteral("serial"), QStringLiteral("0012") },
        { QStringLiteral("cash"), 250 },
        { QStringLiteral("fsStatus"),
            QVariantMap { { QStringLiteral("phase"), 3 },
                { QStringLiteral("lifeTime"),
                    QVariantMap { { QStringLiteral("completedRegistrations"), 2 } } } } },
    }));
    // Matches the value text "Этап 2" in another case. The serial and cash rows go, while the two
    // rows above the match stay.
    model.setFilter(QStringLiteral("ЭТАП"));
    QCOMPARE(dump(model),
        QStringList({ QStringLiteral("Статус кассы № 0012 | "), QStringLiteral("  Статус ФН | "),
            QStringLiteral("    Фаза жизни ФН | Этап 2") }));
    // The branch matches by its caption, but completedRegistrations below it does not match and is
    // left out.
    model.setFilter(QStringLiteral("время жизни"));
    QCOMPARE(dump(model),
        QStringList({ QStringLiteral("Статус кассы № 0012 | "), QStringLiteral("  Статус ФН | "),
            QStringLiteral("    Время жизни ФН | ") }));
    // With no match even the register's row goes, as it is kept only for its own match or for one
    // below it.
    model.setFilter(QStringLiteral("нет такого"));
    QCOMPARE(model.rowCount(), 0);
    // A new status keeps the filter.
    model.setStatus(reply({ { QStringLiteral("serial"), QStringLiteral("нет такого") } }));
    QCOMPARE(dump(model),
        QStringList({ QStringLiteral("Статус кассы № нет такого | "),
            QStringLiteral("  Заводской номер | нет такого") }));
    // Emptying the filter brings back the current status, not the one first filtered: the register
    // now has just its serial row.
    model.setFilter(QString());
    QCOMPARE(model.rowCount(model.index(0, 0)), 1);
    QCOMPARE(model.leftOutRows(), 0);
}

// A reply of more keys than are shown: the first rows in tree order, then one row saying how
// many the filter kept that are not shown; the text of the tree holds them all.
void tst_CbStatusModel::rowsPastTheCapAreCounted()
{
    const int extra = 25;
    QVariantMap cashBox { { QStringLiteral("serial"), QStringLiteral("5") } };
    // Six digits with leading zeros make the key order the same as the number order, and "k" puts
    // these keys before "serial", which therefore comes last.
    for (int i = 0; i < CbStatusModel::MaxShownRows + extra; ++i)
        cashBox.insert(QStringLiteral("k%1").arg(i, 6, 10, QLatin1Char('0')), i);
    CbStatusModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setStatus(reply(cashBox));

    // The register's row and the row of the rest; the register's row counts against the cap.
    QCOMPARE(model.rowCount(), 2);
    const QModelIndex root = model.index(0, 0);
    QCOMPARE(model.rowCount(root), CbStatusModel::MaxShownRows - 1);
    // There are MaxShownRows + 25 numbered rows and the serial row, of which MaxShownRows - 1 are
    // shown under the register. The cap cancels out and 27 are left.
    const int leftOut = CbStatusModel::MaxShownRows + extra + 1 - (CbStatusModel::MaxShownRows - 1);
    QCOMPARE(model.leftOutRows(), leftOut);
    // The row of the rest stands at the top level, after the register, not among the register's
    // rows.
    const QModelIndex rest = model.index(1, 0);
    QVERIFY(model.isLeftOutRow(rest));
    QVERIFY(!model.isLeftOutRow(root));
    QVERIFY2(rest.data().toString().contains(QString::number(leftOut)), qPrintable(rest.data().toString()));
    QCOMPARE(model.rowCount(rest), 0);
    QVERIFY(!(model.flags(rest) & Qt::ItemIsEditable));

    const QStringList text = model.text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The cap does not apply to the text: the register's line, the numbered keys and the serial
    // line are all counted.
    QCOMPARE(text.size(), CbStatusModel::MaxShownRows + extra + 2);
    QCOMPARE(text.last(), QStringLiteral("  Заводской номер\t5"));

    // A filter that keeps fewer rows than the cap shows them all, and no row of the rest.
    model.setFilter(QStringLiteral("k0100"));
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.rowCount(model.index(0, 0)), 100);
    QCOMPARE(model.leftOutRows(), 0);
}

QTEST_MAIN(tst_CbStatusModel)
#include "tst_cbstatusmodel.moc"
