/*
 * Checks how PvConfig reads and writes its settings file, including saves made by several
 * processes at once. Each test gets an empty temporary folder, and the default file name points
 * into it, so the PvConfig objects made within one test share one file. Values are saved through
 * one object and read back through another, or looked up in the file itself through rawValue().
 * For the tests with several processes the binary starts itself again with a special first
 * argument, and main() then saves hosts instead of running tests.
 */
#include "pvconfig.h"
#include "makeauth.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

// The child's part in concurrentSavesKeepEveryHost: "<binary> --save-hosts <file> <prefix> <n>".
const char SaveHostsArgument[] = "--save-hosts";
const int SavingCopies = 6;
// With 6 copies of 8 hosts each, 48 different hosts must end up in one list.
const int HostsEach = 8;

} // namespace

class tst_PvConfig : public QObject {
    Q_OBJECT

private slots:
    // QtTest runs init() before and cleanup() after each test function and each of its data rows,
    // so no row sees the file of another.
    void init();
    void cleanup();

    void defaultsWithoutAFile();
    void portIsReadAsSixteenBits_data();
    void portIsReadAsSixteenBits();
    void savedValuesReachAFreshObject();
    void listsHoldEveryValueOnce_data();
    void listsHoldEveryValueOnce();
    void cashierSavedAgainReplacesItsEntry_data();
    void cashierSavedAgainReplacesItsEntry();
    void forgettingACashier();
    void registerRememberedPerHost();
    void windowGeometryKeptApart();
    void requestDeadline_data();
    void requestDeadline();
    void concurrentSavesKeepEveryHost();
    void saveWaitsForAChangeInProgress();

private:
    // Looks a key up in the file's UTILS group without going through PvConfig. A missing key gives
    // "<absent>", which tells it apart from a key stored with an empty value.
    QString rawValue(const QString& key) const
    {
        return auxkit::FileConfigHelper(fileName, true)
            .value(QStringLiteral("UTILS"), key, QStringLiteral("<absent>"))
            .toString();
    }

    // Owned by the fixture: made in init(), deleted in cleanup(), null between tests.
    QTemporaryDir* dir = nullptr;
    QString fileName;
};

void tst_PvConfig::init()
{
    dir = new QTemporaryDir;
    QVERIFY(dir->isValid());
    // Neither the file nor its .config folder exists yet. A test that writes the file by hand has
    // to make the folder first.
    fileName = dir->filePath(QStringLiteral(".config/pv.conf"));
    PvConfig::setDefaultFileName(fileName);
}

void tst_PvConfig::cleanup()
{
    // The default name is dropped before the folder goes, so that it does not point into a deleted
    // folder.
    PvConfig::setDefaultFileName(QString());
    delete dir;
    dir = nullptr;
}

void tst_PvConfig::defaultsWithoutAFile()
{
    const PvConfig config;
    QCOMPARE(config.settingsFileName(), fileName);
    QCOMPARE(config.host(), QString());
    QCOMPARE(config.port(), quint16(0));
    // A missing list reads as one empty string, not as an empty list. That entry is why the stored
    // lists further down begin with the separator.
    QCOMPARE(config.hostList(), QStringList { QString() });
    QCOMPARE(config.portList(), QStringList { QString() });
    // Reading alone must not create the file.
    QVERIFY(!QFile::exists(fileName));
}

void tst_PvConfig::portIsReadAsSixteenBits_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<quint16>("port");

    QTest::newRow("usual") << QByteArray("8180") << quint16(8180);
    QTest::newRow("largest") << QByteArray("65535") << quint16(65535);
    // 70000 - 65536 = 4464: the number is read whole and then loses its upper bits.
    QTest::newRow("70000 is cut to 16 bits") << QByteArray("70000") << quint16(4464);
    QTest::newRow("65536 is cut to 0") << QByteArray("65536") << quint16(0);
    QTest::newRow("not a number") << QByteArray("abc") << quint16(0);
    QTest::newRow("number with letters") << QByteArray("80abc") << quint16(0);
    // Cutting -1 to 16 bits would give 65535; a signed number has to be refused before any
    // cutting.
    QTest::newRow("negative") << QByteArray("-1") << quint16(0);
    QTest::newRow("hexadecimal is not decimal") << QByteArray("0x50") << quint16(0);
    // This is 2^32 + 80, so a parser that wrapped at 32 bits would give port 80 instead of 0.
    QTest::newRow("past 32 bits") << QByteArray("4294967376") << quint16(0);
    QTest::newRow("empty") << QByteArray("") << quint16(0);
}

void tst_PvConfig::portIsReadAsSixteenBits()
{
    QFETCH(QByteArray, stored);
    QFETCH(quint16, port);

    // Written by hand, as a user editing the file would.
    QVERIFY(QDir().mkpath(QFileInfo(fileName).path()));
    QFile file(fileName);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[UTILS]\nport=" + stored + '\n');
    // Closed here so that the text is on disk before PvConfig reads it.
    file.close();

    QCOMPARE(PvConfig().port(), port);
}

void tst_PvConfig::requestDeadline_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("seconds");

    // An empty array means that no file is written at all. In the expected column 0 stands for
    // "nothing usable is set, take the client's default".
    QTest::newRow("no file: the client's default") << QByteArray() << 0;
    QTest::newRow("90 seconds") << QByteArray("[NETWORK]\ndeadline=90\n") << 90;
    QTest::newRow("blanks around the number") << QByteArray("[NETWORK]\ndeadline= 30 \n") << 30;
    QTest::newRow("one second, the least") << QByteArray("[NETWORK]\ndeadline=1\n") << 1;
    // 86400 is 24 * 3600. The accepted range is 1 to 86400 with both ends included, and this row
    // and the next pin its upper end.
    QTest::newRow("a day, the most") << QByteArray("[NETWORK]\ndeadline=86400\n") << 86400;
    QTest::newRow("past a day: the default") << QByteArray("[NETWORK]\ndeadline=86401\n") << 0;
    QTest::newRow("0: the default, never no deadline") << QByteArray("[NETWORK]\ndeadline=0\n") << 0;
    QTest::newRow("negative") << QByteArray("[NETWORK]\ndeadline=-5\n") << 0;
    // A fraction is refused as a whole, not rounded or cut to 1.
    QTest::newRow("a fraction") << QByteArray("[NETWORK]\ndeadline=1.5\n") << 0;
    QTest::newRow("not a number") << QByteArray("[NETWORK]\ndeadline=abc\n") << 0;
    QTest::newRow("in another group") << QByteArray("[UTILS]\ndeadline=90\n") << 0;
}

void tst_PvConfig::requestDeadline()
{
    QFETCH(QByteArray, file);
    QFETCH(int, seconds);

    if (!file.isEmpty()) {
        QVERIFY(QDir().mkpath(QFileInfo(fileName).path()));
        QFile out(fileName);
        QVERIFY(out.open(QIODevice::WriteOnly));
        // The file is flushed and closed when this block ends, before the PvConfig below reads it.
        out.write(file);
    }
    QCOMPARE(PvConfig().requestDeadline(), seconds);
}

void tst_PvConfig::savedValuesReachAFreshObject()
{
    {
        // The saving object is gone before the reading one is made, so the values can only have
        // come through the file.
        PvConfig config;
        config.setHost(QStringLiteral("fs.example.org"));
        config.setPort(8180);
    }
    const PvConfig config;
    QCOMPARE(config.host(), QStringLiteral("fs.example.org"));
    QCOMPARE(config.port(), quint16(8180));
    QCOMPARE(rawValue(QStringLiteral("port")), QStringLiteral("8180"));
    QCOMPARE(rawValue(QStringLiteral("host")), QStringLiteral("fs.example.org"));
}

void tst_PvConfig::listsHoldEveryValueOnce_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QStringList>("saved");
    // Splitting on "#!#" gives the entries of the stored text, so "#!#a" is an empty entry
    // followed by "a".
    QTest::addColumn<QString>("listText");
    QTest::addColumn<QString>("last");

    // The empty entry read from a missing list is kept; lists are kept sorted.
    QTest::newRow("first host") << QStringLiteral("host") << QStringList { QStringLiteral("a") }
                                << QStringLiteral("#!#a") << QStringLiteral("a");
    // The first save turns the list from "" into "" and "a"; the second finds "a" there and adds
    // nothing.
    QTest::newRow("same host twice") << QStringLiteral("host")
                                     << QStringList { QStringLiteral("a"), QStringLiteral("a") }
                                     << QStringLiteral("#!#a") << QStringLiteral("a");
    QTest::newRow("three hosts, one again")
        << QStringLiteral("host")
        << QStringList { QStringLiteral("b.example"), QStringLiteral("a.example"),
               QStringLiteral("b.example"), QStringLiteral("c.example") }
        << QStringLiteral("#!#a.example#!#b.example#!#c.example") << QStringLiteral("c.example");
    // Host names are compared by case, so both stay. "Host" comes first because a capital H sorts
    // before a small one.
    QTest::newRow("hosts differing in case")
        << QStringLiteral("host") << QStringList { QStringLiteral("Host"), QStringLiteral("host") }
        << QStringLiteral("#!#Host#!#host") << QStringLiteral("host");
    QTest::newRow("first port") << QStringLiteral("port") << QStringList { QStringLiteral("8180") }
                                << QStringLiteral("#!#8180") << QStringLiteral("8180");
    // The last save names a port that is already listed: the list does not grow, but 8180 becomes
    // the current port again in place of 80.
    QTest::newRow("ports, one again")
        << QStringLiteral("port")
        << QStringList { QStringLiteral("8180"), QStringLiteral("80"), QStringLiteral("8180") }
        << QStringLiteral("#!#80#!#8180") << QStringLiteral("8180");
}

void tst_PvConfig::listsHoldEveryValueOnce()
{
    QFETCH(QString, key);
    QFETCH(QStringList, saved);
    QFETCH(QString, listText);
    QFETCH(QString, last);

    // Each save through a fresh object, as the form does.
    for (const QString& value : saved) {
        PvConfig config;
        if (key == QLatin1String("host"))
            config.setHost(value);
        else
            config.setPort(static_cast<quint16>(value.toUInt()));
    }

    // The list is stored beside the current value under the same key with "list" added: "hostlist"
    // or "portlist".
    QCOMPARE(rawValue(key + QStringLiteral("list")), listText);
    const PvConfig config;
    const QStringList list = key == QLatin1String("host") ? config.hostList() : config.portList();
    QCOMPARE(list, listText.split(QStringLiteral("#!#")));
    QCOMPARE(rawValue(key), last);
    // The other list is untouched.
    const QStringList other = key == QLatin1String("host") ? config.portList() : config.hostList();
    // Nothing was saved to it, so it still reads as the single empty entry of a missing list.
    QCOMPARE(other, QStringList { QString() });
}

namespace {

// "cashier|password|client" entries, ";" apart.
QStringList entries(const char* text)
{
    return QString::fromUtf8(text).split(QLatin1Char(';'));
}

// Turns credentials into the "cashier|password|client" form of the test data, so that a mismatch
// prints readable text.
QStringList described(const QList<FsAuth>& list)
{
    QStringList result;
    for (const FsAuth& auth : list)
        result << auth.cashier() + QLatin1Char('|') + auth.password() + QLatin1Char('|') + auth.client();
    // Sorted so that the order of authList() does not matter. The expected rows must be in this
    // text order too: "+7900|pw2|c2" stands before "+7900|pw|c1" because "2" sorts before "|".
    result.sort();
    return result;
}

} // namespace

void tst_PvConfig::cashierSavedAgainReplacesItsEntry_data()
{
    QTest::addColumn<QStringList>("saved"); // "cashier|password|client", one save each
    QTest::addColumn<QStringList>("listed");

    QTest::newRow("new password") << entries("+7900|old|c1;+7900|new|c1") << entries("+7900|new|c1");
    QTest::newRow("same again") << entries("+7900|pw|c1;+7900|pw|c1") << entries("+7900|pw|c1");
    // Another client id or another telephone is another cashier.
    QTest::newRow("other client id") << entries("+7900|pw|c1;+7900|pw2|c2")
                                     << entries("+7900|pw2|c2;+7900|pw|c1");
    QTest::newRow("other telephone") << entries("+7900|pw|c1;+7901|pw|c1")
                                     << entries("+7900|pw|c1;+7901|pw|c1");
    // Four saves leave three entries: the last one takes the place of "+7900|old|c1", while +7901
    // and +7902 keep theirs.
    QTest::newRow("others stay") << entries("+7901|a|c1;+7900|old|c1;+7902|b|c2;+7900|new|c1")
                                 << entries("+7900|new|c1;+7901|a|c1;+7902|b|c2");
}

void tst_PvConfig::cashierSavedAgainReplacesItsEntry()
{
    QFETCH(QStringList, saved);
    QFETCH(QStringList, listed);

    for (const QString& entry : saved) {
        const QStringList parts = entry.split(QLatin1Char('|'));
        // A temporary object for each save, so each one starts from what the file holds.
        PvConfig().setAuth(makeAuth(parts.at(0), parts.at(1), parts.at(2)));
    }
    const PvConfig config;
    // authList() must leave out the empty entry of the stored list; it would show up here as "||".
    QCOMPARE(described(config.authList()), listed);
    const QStringList last = saved.last().split(QLatin1Char('|'));
    // The credentials saved last are the current ones, whether their entry was new or replaced an
    // older one.
    QCOMPARE(config.auth(), makeAuth(last.at(0), last.at(1), last.at(2)));
    // The empty entry a fresh list starts with is kept, as in the other lists.
    QVERIFY(rawValue(QStringLiteral("authlist")).startsWith(QStringLiteral("#!#")));
}

void tst_PvConfig::forgettingACashier()
{
    const FsAuth first = makeAuth(QStringLiteral("+7900"), QStringLiteral("pw"), QStringLiteral("c1"));
    const FsAuth second = makeAuth(QStringLiteral("+7901"), QStringLiteral("pw"), QStringLiteral("c1"));
    PvConfig().setAuth(first);
    PvConfig().setAuth(second);

    // Known by telephone and client id; the password does not matter.
    QVERIFY(PvConfig().removeAuth(makeAuth(first.cashier(), QString(), first.client())));
    QCOMPARE(PvConfig().authList(), QList<FsAuth> { second });
    // Forgetting a cashier who is not the current one leaves the current credentials alone; the
    // second was saved last.
    QCOMPARE(PvConfig().auth(), second);
    // The entry is already gone, so a second removal reports false.
    QVERIFY(!PvConfig().removeAuth(first));

    // The current cashier forgotten: no current credentials either.
    QVERIFY(PvConfig().removeAuth(second));
    QVERIFY(PvConfig().authList().isEmpty());
    QCOMPARE(PvConfig().auth(), FsAuth());
}

void tst_PvConfig::registerRememberedPerHost()
{
    const PvConfig::Register first { QStringLiteral("0001"), QStringLiteral("reg1"), QStringLiteral("7700") };
    // The empty third value has to come back empty and must not pick up the "7700" of the other
    // host.
    const PvConfig::Register second { QStringLiteral("0002"), QStringLiteral("reg2"), QString() };
    // Characters that mean something in a settings file.
    const QString odd = QStringLiteral("fs/odd host:8080 ;[x]=%");
    PvConfig().setRegisterFor(QStringLiteral("fs.example"), first);
    PvConfig().setRegisterFor(odd, second);

    const PvConfig config;
    for (const auto& pair : { qMakePair(QStringLiteral("fs.example"), first), qMakePair(odd, second) }) {
        const PvConfig::Register read = config.registerFor(pair.first);
        QCOMPARE(read.serial, pair.second.serial);
        QCOMPARE(read.regNumber, pair.second.regNumber);
        QCOMPARE(read.inn, pair.second.inn);
    }
    // "fs" is the beginning of both saved names, and the part of the odd one before its slash. It
    // must find nothing: a host matches by its whole name, and the slash must not split the key.
    QVERIFY(config.registerFor(QStringLiteral("fs")).isEmpty());
    QVERIFY(config.registerFor(QStringLiteral("other.example")).isEmpty());
    // New keys in a group of their own: the old group holds what it held.
    QCOMPARE(rawValue(QStringLiteral("serial")), QStringLiteral("<absent>"));
}

void tst_PvConfig::windowGeometryKeptApart()
{
    QVERIFY(PvConfig().windowGeometry().isEmpty());
    // The bytes include zeros, a line break, an equals sign and the list separator, which a
    // careless text format would cut or split.
    static const char raw[] = "\x01\xd9\xd0\xcb\0\x03\0\0binary\n=#!#";
    // The length is given because the data holds zero bytes; the 1 taken off is the literal's own
    // terminating zero.
    const QByteArray geometry(raw, sizeof raw - 1);
    PvConfig().setWindowGeometry(geometry);
    QCOMPARE(PvConfig().windowGeometry(), geometry);
    QCOMPARE(auxkit::FileConfigHelper(fileName, true)
                 .value(QStringLiteral("WINDOW"), QStringLiteral("geometry"))
                 .toByteArray(),
        geometry);
}

void tst_PvConfig::concurrentSavesKeepEveryHost()
{
    // Copies of the program saving at once, each a process of its own on the one file. Each
    // waits for a line on its input, so that all start saving together.
    std::vector<std::unique_ptr<QProcess>> copies;
    // The copies are held by pointer because a QProcess cannot be copied or moved. If a check
    // below returns early, the vector destroys them, which also ends children still running.
    for (int i = 0; i < SavingCopies; ++i) {
        auto copy = std::make_unique<QProcess>();
        copy->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        copy->start(QCoreApplication::applicationFilePath(),
            { QString::fromLatin1(SaveHostsArgument), fileName, QStringLiteral("copy%1-").arg(i),
                QString::number(HostsEach) });
        QVERIFY(copy->waitForStarted(HangGuard));
        copies.push_back(std::move(copy));
    }
    // Sent only after the last copy has started, so that the saves overlap instead of running one
    // copy after another.
    for (auto& copy : copies)
        copy->write("go\n");
    for (auto& copy : copies) {
        QVERIFY(copy->waitForFinished(HangGuard));
        QCOMPARE(copy->exitStatus(), QProcess::NormalExit);
        QCOMPARE(copy->exitCode(), 0);
    }

    // The empty entry and 48 names from "copy0-0.example" to "copy5-7.example". If two copies read
    // the list, each added a host and wrote it back, one host would be lost and the comparison
    // would fail.
    QStringList expected { QString() };
    for (int i = 0; i < SavingCopies; ++i) {
        for (int n = 0; n < HostsEach; ++n)
            expected << QStringLiteral("copy%1-%2.example").arg(i).arg(n);
    }
    // Lists are stored in sorted order, so the order in which the copies happened to save does not
    // matter.
    expected.sort();
    QCOMPARE(PvConfig().hostList(), expected);
}

void tst_PvConfig::saveWaitsForAChangeInProgress()
{
    // Saved before the lock is taken, so that the list already holds an entry when the change
    // begins.
    PvConfig().setHost(QStringLiteral("first.example"));
    // Another copy in the middle of its change: it holds the lock and has read the list.
    QLockFile lock(fileName + QStringLiteral(".lists-lock"));
    // The test plays the other copy by holding the lock file that belongs to this settings file.
    QVERIFY(lock.lock());
    // The list as that copy saw it: "#!#first.example".
    const QString read = rawValue(QStringLiteral("hostlist"));

    QProcess copy;
    copy.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    copy.start(QCoreApplication::applicationFilePath(),
        { QString::fromLatin1(SaveHostsArgument), fileName, QStringLiteral("child"), QStringLiteral("1") });
    QVERIFY(copy.waitForStarted(HangGuard));
    copy.write("go\n");
    // This copy's host is saved; its list waits for the lock.
    QTRY_COMPARE_WITH_TIMEOUT(rawValue(QStringLiteral("host")), QStringLiteral("child0.example"), HangGuard);
    // Finishes the change from the earlier reading: "#!#first.example#!#other.example". Had the
    // child read the list before getting the lock, its own write would now drop other.example.
    auxkit::FileConfigHelper(fileName, false)
        .setValue(
            QStringLiteral("UTILS"), QStringLiteral("hostlist"), read + QStringLiteral("#!#other.example"));
    lock.unlock();
    // waitForFinished() returns false for a process that has already ended, so the state is
    // checked first.
    QVERIFY(copy.state() == QProcess::NotRunning || copy.waitForFinished(HangGuard));
    QCOMPARE(copy.exitCode(), 0);

    // The hosts of both copies are there, in sorted order, after the empty entry. The child's name
    // is its prefix "child" and the number 0.
    QCOMPARE(PvConfig().hostList(),
        (QStringList { QString(), QStringLiteral("child0.example"), QStringLiteral("first.example"),
            QStringLiteral("other.example") }));
}

// The child's side: saves its hosts one by one, each through a fresh object, as the form does.
static int saveHosts(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Program, option, file, prefix and count. The exit codes 2 and 3 tell the parent which step
    // failed; it expects 0.
    if (args.size() != 5)
        return 2;
    PvConfig::setDefaultFileName(args.at(2));
    QFile in;
    // Blocks until the parent writes its line. If the input ends without one, the read is empty
    // and nothing is saved.
    if (!in.open(stdin, QIODevice::ReadOnly) || in.readLine().isEmpty())
        return 3;
    for (int n = 0; n < args.at(4).toInt(); ++n)
        PvConfig().setHost(args.at(3) + QString::number(n) + QStringLiteral(".example"));
    return 0;
}

int main(int argc, char** argv)
{
    // Decided before QtTest sees the arguments, since it would refuse this option, and before an
    // application object is made, since saveHosts() makes its own and a process may have just one.
    if (argc > 1 && qstrcmp(argv[1], SaveHostsArgument) == 0)
        return saveHosts(argc, argv);
    QCoreApplication app(argc, argv);
    tst_PvConfig test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_pvconfig.moc"
