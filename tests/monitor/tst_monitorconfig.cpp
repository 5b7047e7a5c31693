// The monitor's configuration: what a file gives, every problem it holds said in words an
// administrator acts on, and a password never taken from a file that others can read.

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "hosttool.h"
#include "monitorconfig.h"
#include "monitorprocess.h"

#include <QDir>

#ifdef Q_OS_UNIX
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// A server section that lacks only a password source and registers. Tests append keys straight
// after it and these still belong to [server.shop], so text for [monitor] has to go before it.
const QString Server = QStringLiteral("[server.shop]\nhost=10.0.0.5\nport=8180\ncashier=7999\nclient=mon\n");

// Writes text as UTF-8 and then sets the permissions outright, so that they do not depend on the
// umask the tests run under.
void write(const QString& fileName, const QString& text, QFileDevice::Permissions permissions)
{
    QFile file(fileName);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
    file.close();
    QVERIFY(file.setPermissions(permissions));
}

// Mode 0600, what a file that holds a password needs in order to be accepted.
constexpr QFileDevice::Permissions OwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
// Mode 0644: the group and all other users can read the file.
constexpr QFileDevice::Permissions WorldReadable
    = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;

} // namespace

class tst_MonitorConfig : public QObject {
    Q_OBJECT

private slots:
    void reads();
    void problems_data();
    void problems();
    void passwordSources_data();
    void passwordSources();
    void listen_data();
    void listen();
    void unreadablePasswordFileForTheMonitorsUser();
    void textKeptAsWritten();
    void folderGivenAsTheConfiguration();
    void filesOthersCanChange_data();
    void filesOthersCanChange();
};

void tst_MonitorConfig::reads()
{
    QTemporaryDir dir;
    const QString conf = dir.filePath(QStringLiteral("m.conf"));
    // The keys after Server continue [server.shop] up to the first [register...] section. The
    // fingerprint is 31 times "AB:" and a last "AB", that is 32 bytes in hexadecimal.
    write(conf,
        QStringLiteral(
            "[monitor]\ninterval=30\ntimeout=7\nlisten=[::1]:9600\nshifts-file=/var/lib/m/shifts.conf\n"
            "[LOGGER]\npath=/var/log/m\n")
            + Server
            + QStringLiteral(
                "scheme=HTTPS\nfingerprint=%1\ntimezone=Asia/Vladivostok\npassword=a,b c\n"
                "serials=0001, 0002 0003\nregnumbers=77001\n"
                "[register.door]\nserver=shop\nserial=0002\nname=Касса 2, у входа\n"
                "[register.back]\nserver=shop\nregnumber=77002\ninn=7700\nname=\"Склад, «зад»\"\n")
                  .arg(QStringLiteral("AB:").repeated(31) + QStringLiteral("AB")),
        OwnerOnly);
    QStringList errors;
    const auto config = MonitorConfig::read(conf, &errors);
    // Has to stay ahead of the comparisons, which dereference config; on failure it prints what
    // the reader complained of.
    QVERIFY2(config, qPrintable(errors.join(QLatin1Char('\n'))));
    QCOMPARE(config->interval, 30);
    QCOMPARE(config->timeout, 7);
    // The address is kept as written; parseListen splits it into address and port.
    QCOMPARE(config->listen, QStringLiteral("[::1]:9600"));
    QCOMPARE(config->shiftsFile, QStringLiteral("/var/lib/m/shifts.conf"));
    QCOMPARE(config->logPath, QStringLiteral("/var/log/m"));
    QCOMPARE(config->servers.size(), 1);
    const MonitorConfig::Server& s = config->servers.first();
    QCOMPARE(s.address(), QStringLiteral("10.0.0.5:8180"));
    // The file says HTTPS: the scheme is taken in any case and stored in lower case.
    QCOMPARE(s.scheme, QStringLiteral("https"));
    // The colons are dropped and each pair of digits becomes one byte, so the value is raw bytes
    // and not text.
    QCOMPARE(s.fingerprint, QByteArray(32, char(0xAB)));
    QCOMPARE(s.zone.id(), QByteArray("Asia/Vladivostok"));
    // A password with commas and blanks is taken as written.
    QCOMPARE(s.password, QStringLiteral("a,b c"));
    // Three from serials (a comma and a blank both separate), one from regnumbers and one from
    // [register.back]. [register.door] names serial 0002, which is already listed, so it adds a
    // name and not a sixth register.
    QCOMPARE(s.registers.size(), 5);
    // Listed serials come first, then the listed regnumbers, then registers that have only a
    // section of their own. The indexes below rest on this order: 1 is 0002, 3 is 77001, 4 is
    // [register.back].
    QCOMPARE(s.registers.at(1).serial, QStringLiteral("0002"));
    QCOMPARE(s.registers.at(1).name, QStringLiteral("Касса 2, у входа"));
    QCOMPARE(s.registers.at(3).regNumber, QStringLiteral("77001"));
    QCOMPARE(s.registers.at(4).inn, QStringLiteral("7700"));
    // The double quotes around the value in the file are removed; the comma and the angle quotes
    // inside it stay.
    QCOMPARE(s.registers.at(4).name, QStringLiteral("Склад, «зад»"));
    QCOMPARE(config->registerCount(), 5);
}

void tst_MonitorConfig::problems_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("says");
    const QString pw = QStringLiteral("password=x\n");
    QTest::newRow("no server") << QStringLiteral("[monitor]\ninterval=60\n")
                               << QStringLiteral("нет ни одного сервера");
    QTest::newRow("no registers") << Server + pw << QStringLiteral("ни одной кассы");
    QTest::newRow("interval too short")
        << QStringLiteral("[monitor]\ninterval=1\n") + Server + pw + QStringLiteral("serials=1\n")
        << QStringLiteral("[monitor] interval: нужно целое число от 5 до 86400");
    QTest::newRow("interval not a number") << QStringLiteral("[monitor]\ninterval=often\n") + Server + pw
            + QStringLiteral("serials=1\n") << QStringLiteral("а указано «often»");
    QTest::newRow("bad listen") << QStringLiteral("[monitor]\nlisten=::1:9531\n") + Server + pw
            + QStringLiteral("serials=1\n")
                                << QStringLiteral("[monitor] listen");
    QTest::newRow("port missing") << QStringLiteral(
        "[server.a]\nhost=h\ncashier=c\nclient=k\npassword=x\nserials=1\n")
                                  << QStringLiteral("[server.a] port");
    QTest::newRow("no host") << QStringLiteral(
        "[server.a]\nport=1\ncashier=c\nclient=k\npassword=x\nserials=1\n")
                             << QStringLiteral("[server.a] host");
    QTest::newRow("scheme ftp") << Server + pw + QStringLiteral("serials=1\nscheme=ftp\n")
                                << QStringLiteral("http или https");
    QTest::newRow("fingerprint too short")
        << Server + pw + QStringLiteral("serials=1\nscheme=https\nfingerprint=AB:CD\n")
        << QStringLiteral("SHA-256");
    QTest::newRow("fingerprint over http") << Server + pw + QStringLiteral("serials=1\nfingerprint=")
            + QStringLiteral("ab").repeated(32)
            + QLatin1Char('\n') << QStringLiteral("только для scheme=https");
    QTest::newRow("unknown zone") << Server + pw + QStringLiteral("serials=1\ntimezone=Mars/Olympus\n")
                                  << QStringLiteral("«Mars/Olympus» неизвестен");
    QTest::newRow("no password source")
        << Server + QStringLiteral("serials=1\n") << QStringLiteral("где взять пароль");
    QTest::newRow("two password sources") << Server + pw + QStringLiteral("password-env=X\nserials=1\n")
                                          << QStringLiteral("в нескольких местах (password, password-env)");
    QTest::newRow("store not yes") << Server + QStringLiteral("password-store=no\nserials=1\n")
                                   << QStringLiteral("password-store: укажите yes");
    QTest::newRow("register of no server")
        << Server + pw + QStringLiteral("serials=1\n[register.x]\nserver=other\nserial=2\n")
        << QStringLiteral("нет раздела [server.other]");
    QTest::newRow("register with both numbers")
        << Server + pw + QStringLiteral("serials=1\n[register.x]\nserver=shop\nserial=2\nregnumber=3\n")
        << QStringLiteral("не оба");
    QTest::newRow("register listed twice")
        << Server + pw + QStringLiteral("serials=1 1\n") << QStringLiteral("указана дважды");
    QTest::newRow("missing env variable")
        << Server + QStringLiteral("password-env=PARVELIN_TEST_NO_SUCH_VARIABLE\nserials=1\n")
        << QStringLiteral("PARVELIN_TEST_NO_SUCH_VARIABLE не задана");
    QTest::newRow("missing password file")
        << Server + QStringLiteral("password-file=/nonexistent/pw\nserials=1\n") << QStringLiteral("его нет");
    // Typos: refused with the line and what was probably meant.
    QTest::newRow("a key misspelt")
        << QStringLiteral("[monitor]\nintreval=5\n") + Server + pw + QStringLiteral("serials=1\n")
        << QStringLiteral("строка 2: [monitor] intreval — неизвестный ключ; может быть, interval?");
    QTest::newRow("a server's key misspelt")
        << Server + pw + QStringLiteral("serails=1\nserials=1\n")
        << QStringLiteral("строка 7: [server.shop] serails — неизвестный ключ; может быть, serials?");
    QTest::newRow("a section misspelt")
        << QStringLiteral("[monitr]\ninterval=abc\n") + Server + pw + QStringLiteral("serials=1\n")
        << QStringLiteral("строка 1: неизвестный раздел [monitr]; может быть, [monitor]?");
    QTest::newRow("a server section misspelt")
        << QStringLiteral("[servr.x]\nhost=h\n") + Server + pw + QStringLiteral("serials=1\n")
        << QStringLiteral("строка 1: неизвестный раздел [servr.x]; может быть, [server.x]?");
    QTest::newRow("a value that is no value")
        << QStringLiteral("[monitor]\ninterval=abc\n") + Server + pw + QStringLiteral("serials=1\n")
        << QStringLiteral("строка 2: [monitor] interval: нужно целое число");
    QTest::newRow("a key before any section") << QStringLiteral("interval=5\n") + Server + pw
            + QStringLiteral("serials=1\n") << QStringLiteral("строка 1: interval стоит до первого раздела");
    QTest::newRow("a line that is no key") << QStringLiteral("[monitor]\ninterval 5\n") + Server + pw
            + QStringLiteral("serials=1\n") << QStringLiteral("строка 2: не ключ=значение");
    QTest::newRow("a log level unknown")
        << QStringLiteral("[LOGGER]\nlevel=loud\n") + Server + pw + QStringLiteral("serials=1\n")
        << QStringLiteral("строка 2: [LOGGER] level: debug, info или warning");
}

void tst_MonitorConfig::problems()
{
    QFETCH(QString, text);
    QFETCH(QString, says);
    QTemporaryDir dir;
    const QString conf = dir.filePath(QStringLiteral("m.conf"));
    write(conf, text, OwnerOnly);
    QStringList errors;
    QVERIFY(!MonitorConfig::read(conf, &errors));
    // Looks for the piece in all errors joined, since a text may give rise to more than one
    // message.
    QVERIFY2(errors.join(QLatin1Char('\n')).contains(says), qPrintable(errors.join(QLatin1Char('\n'))));
}

// An empty says marks the rows that must be accepted. The empty password cannot do that, because
// the secret store row has one and still succeeds.
void tst_MonitorConfig::passwordSources_data()
{
    QTest::addColumn<QString>("source"); // %1: the password file
    QTest::addColumn<bool>("configReadable");
    QTest::addColumn<bool>("passwordFileReadable");
    QTest::addColumn<QString>("password"); // empty: refused
    QTest::addColumn<QString>("says");
    QTest::newRow("in the file, owner-only") << "password=s3cret" << false << false << "s3cret" << QString();
    QTest::newRow("in the file, readable by others: refused")
        << "password=s3cret" << true << false << QString() << "читать его могут и другие пользователи";
    // Only the file that holds the password has to be closed to others; a configuration that
    // merely points to it may be open.
    QTest::newRow("password file, owner-only; the configuration may be readable")
        << "password-file=%1" << true << false << "from-file" << QString();
    // The reverse case: an owner-only configuration does not make up for an open password file.
    QTest::newRow("password file readable by others: refused")
        << "password-file=%1" << false << true << QString() << "могут читать и другие пользователи";
    QTest::newRow("environment; the configuration may be readable")
        << "password-env=PARVELIN_TEST_MONITOR_PASSWORD" << true << false << "from-env" << QString();
    // Reading succeeds with the password still empty; read() itself does not report that as an
    // error.
    QTest::newRow("secret store: known later")
        << "password-store=yes" << true << false << QString() << QString();
}

void tst_MonitorConfig::passwordSources()
{
    QFETCH(QString, source);
    QFETCH(bool, configReadable);
    QFETCH(bool, passwordFileReadable);
    QFETCH(QString, password);
    QFETCH(QString, says);
    // Set before each read, though only one row names the variable; the others are not affected by
    // it.
    qputenv("PARVELIN_TEST_MONITOR_PASSWORD", "from-env");
    QTemporaryDir dir;
    const QString passwordFile = dir.filePath(QStringLiteral("shop.password"));
    // The Windows line end and the second line are there on purpose: the password has to come out
    // as from-file, so only the first line counts, without its carriage return.
    write(passwordFile, QStringLiteral("from-file\r\nsecond line\n"),
        passwordFileReadable ? WorldReadable : OwnerOnly);
    const QString conf = dir.filePath(QStringLiteral("m.conf"));
    // The replacement puts in the path for the password-file rows and leaves the other sources as
    // they are.
    write(conf,
        Server + QString(source).replace(QLatin1String("%1"), passwordFile) + QStringLiteral("\nserials=1\n"),
        configReadable ? WorldReadable : OwnerOnly);
#ifndef Q_OS_UNIX
    // Skips only the rows that expect a refusal; the accepted sources are still tested on other
    // systems.
    if (!says.isEmpty())
        QSKIP("Windows files have no permission bits, and the monitor does not read their access lists yet: "
              "a file readable by others is not refused there");
#endif
    QStringList errors;
    const auto config = MonitorConfig::read(conf, &errors);
    if (!says.isEmpty()) {
        QVERIFY(!config);
        QVERIFY2(errors.join(QLatin1Char('\n')).contains(says), qPrintable(errors.join(QLatin1Char('\n'))));
        // The refusal names the file and no password.
        QVERIFY(!errors.join(QLatin1Char('\n')).contains(QLatin1String("s3cret")));
        QVERIFY(!errors.join(QLatin1Char('\n')).contains(QLatin1String("from-file")));
        return;
    }
    QVERIFY2(config, qPrintable(errors.join(QLatin1Char('\n'))));
    QCOMPARE(config->servers.first().password, password);
}

void tst_MonitorConfig::listen_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    QTest::newRow("IPv4") << "127.0.0.1:9531" << true << "127.0.0.1" << 9531;
    QTest::newRow("IPv6 in brackets") << "[::1]:9531" << true << "::1" << 9531;
    QTest::newRow("every address") << ":9531" << true << "0.0.0.0" << 9531;
    QTest::newRow("localhost") << "localhost:9" << true << "127.0.0.1" << 9;
    // Port 0 is valid and asks the system to choose a free port.
    QTest::newRow("free port") << "127.0.0.1:0" << true << "127.0.0.1" << 0;
    QTest::newRow("IPv6 without brackets") << "::1:9531" << false << "" << 0;
    QTest::newRow("no port") << "127.0.0.1" << false << "" << 0;
    // One more than the largest 16-bit port; cut to 16 bits it would turn into 0, which is valid.
    QTest::newRow("port too big") << "127.0.0.1:65536" << false << "" << 0;
    // Of the host names tried here only localhost is accepted; any other interface has to be given
    // by its address.
    QTest::newRow("host name") << "monitor.example:9531" << false << "" << 0;
}

void tst_MonitorConfig::listen()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(QString, address);
    QFETCH(int, port);
    QHostAddress parsed;
    // Starts at 1 so that the row with port 0 passes only if the parser really wrote the port.
    quint16 parsedPort = 1;
    QCOMPARE(MonitorConfig::parseListen(text, &parsed, &parsedPort), ok);
    if (!ok)
        return;
    // QHostAddress::Any covers both IPv4 and IPv6, so its text is taken from Qt and not assumed to
    // be 0.0.0.0.
    QCOMPARE(parsed.toString(),
        address == QLatin1String("0.0.0.0") ? QHostAddress(QHostAddress::Any).toString() : address);
    QCOMPARE(int(parsedPort), port);
}

// The monitor runs as a user of its own: a password file that user cannot open is said so, not
// taken as an empty password. Run as nobody (the tests run as root, who opens anything).
void tst_MonitorConfig::unreadablePasswordFileForTheMonitorsUser()
{
#ifndef Q_OS_UNIX
    QSKIP("POSIX users only");
#else
    if (hostTool(QStringLiteral("setpriv")).isEmpty())
        QSKIP("setpriv is not installed (util-linux)");
    QTemporaryDir dir;
    // A QTemporaryDir is open to its owner only. The other user must be able to enter it and read
    // the configuration, so that the password file is the one thing that stops the monitor.
    QFile::setPermissions(dir.path(),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther
            | QFileDevice::ExeOther | QFileDevice::ReadGroup | QFileDevice::ExeGroup);
    const QString passwordFile = dir.filePath(QStringLiteral("shop.password"));
    write(passwordFile, QStringLiteral("secret\n"), OwnerOnly);
    const QString conf = dir.filePath(QStringLiteral("m.conf"));
    write(conf, Server + QStringLiteral("password-file=%1\nserials=1\n").arg(passwordFile), WorldReadable);
    QStringList wrapper { hostTool(QStringLiteral("setpriv")) };
    // Only root may change to another user. The supplementary groups go too, or the process would
    // keep those of root.
    if (geteuid() == 0)
        wrapper << QStringLiteral("--reuid=nobody") << QStringLiteral("--regid=nogroup")
                << QStringLiteral("--clear-groups");
    const MonitorProcess::Run run
        = MonitorProcess::run({ QStringLiteral("--check"), QStringLiteral("--config"), conf }, wrapper);
    // The same exit code that tst_monitorprocess.cpp expects for a configuration file that is
    // missing.
    QCOMPARE(run.exitCode, 78);
    QVERIFY2(run.err.contains(QStringLiteral("файл с паролем %1 не читается").arg(passwordFile)),
        qPrintable(run.err));
#endif
}

void tst_MonitorConfig::textKeptAsWritten()
{
    // QSettings would end a value at ";": a name and a password are taken whole.
    QTemporaryDir dir;
    const QString conf = dir.filePath(QStringLiteral("m.conf"));
    write(conf,
        Server
            + QStringLiteral(
                "password=a;b\nserials=1\n[register.x]\nserver=shop\nserial=2\nname=Касса 3; склад\n"),
        OwnerOnly);
    QStringList errors;
    const auto config = MonitorConfig::read(conf, &errors);
    QVERIFY2(config, qPrintable(errors.join(QLatin1Char('\n'))));
    QCOMPARE(config->servers.first().password, QStringLiteral("a;b"));
    QCOMPARE(config->servers.first().registers.last().name, QStringLiteral("Касса 3; склад"));
}

void tst_MonitorConfig::folderGivenAsTheConfiguration()
{
    QTemporaryDir dir;
    const MonitorProcess::Run run
        = MonitorProcess::run({ QStringLiteral("--check"), QStringLiteral("--config"), dir.path() });
    QCOMPARE(run.exitCode, 78);
    QVERIFY2(run.err.contains(QStringLiteral("%1 — папка, а не файл настроек").arg(dir.path())),
        qPrintable(run.err));
}

void tst_MonitorConfig::filesOthersCanChange_data()
{
    // Who may write the configuration (or the password file it names, or a folder above either)
    // can send the password to a host of theirs. The case runs as nobody; its files are nobody's
    // unless the row says otherwise.
    QTest::addColumn<QString>("which"); // "config" or "password"
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<bool>("ownedByRoot");
    QTest::addColumn<QString>("says"); // empty: taken
    QTest::newRow("configuration 0600") << "config" << 0600 << 0755 << false << QString();
    QTest::newRow("configuration 0602") << "config" << 0602 << 0755 << false << "chmod go-w";
    QTest::newRow("configuration 0620") << "config" << 0620 << 0755 << false << "chmod go-w";
    QTest::newRow("configuration 0600 in a folder open to all")
        << "config" << 0600 << 0777 << false << "могут изменить и другие пользователи";
    QTest::newRow("configuration 0600 in a sticky folder") << "config" << 0600 << 01777 << false << QString();
    QTest::newRow("configuration root's, readable") << "config" << 0644 << 0755 << true << QString();
    QTest::newRow("password file 0602") << "password" << 0602 << 0755 << false << "chmod go-w";
    QTest::newRow("password file in a folder open to the group")
        << "password" << 0600 << 0775 << false << "chmod go-w";
}

void tst_MonitorConfig::filesOthersCanChange()
{
#ifndef Q_OS_UNIX
    QSKIP("POSIX modes only");
#else
    QFETCH(QString, which);
    QFETCH(int, mode);
    QFETCH(int, folderMode);
    QFETCH(bool, ownedByRoot);
    QFETCH(QString, says);
    if (geteuid() != 0)
        QSKIP("needs root, to give the files to nobody and run the case as nobody");
    if (hostTool(QStringLiteral("setpriv")).isEmpty())
        QSKIP("setpriv is not installed (util-linux)");
    const struct passwd* nobody = ::getpwnam("nobody");
    QVERIFY(nobody);
    QTemporaryDir top;
    QVERIFY(::chmod(QFile::encodeName(top.path()).constData(), 0755) == 0);
    const QString folder = top.filePath(QStringLiteral("etc"));
    QVERIFY(QDir().mkdir(folder));
    const QString passwordFile = folder + QStringLiteral("/shop.password");
    const QString conf = folder + QStringLiteral("/m.conf");
    write(passwordFile, QStringLiteral("secret\n"), OwnerOnly);
    // Unreachable: the check is made before any poll.
    write(conf,
        QStringLiteral(
            "[server.shop]\nhost=127.0.0.1\nport=1\ncashier=c\nclient=k\npassword-file=%1\nserials=1\n")
            .arg(passwordFile),
        OwnerOnly);
    const QString changed = which == QLatin1String("config") ? conf : passwordFile;
    for (const QString& path : { folder, passwordFile, conf }) {
        const bool root = ownedByRoot && path == changed;
        QVERIFY(
            ::chown(QFile::encodeName(path).constData(), root ? 0 : nobody->pw_uid, root ? 0 : nobody->pw_gid)
            == 0);
    }
    QVERIFY(::chmod(QFile::encodeName(changed).constData(), mode_t(mode)) == 0);
    QVERIFY(::chmod(QFile::encodeName(folder).constData(), mode_t(folderMode)) == 0);
    const MonitorProcess::Run run
        = MonitorProcess::run({ QStringLiteral("--check"), QStringLiteral("--config"), conf },
            { hostTool(QStringLiteral("setpriv")), QStringLiteral("--reuid=nobody"),
                QStringLiteral("--regid=nogroup"), QStringLiteral("--clear-groups") });
    if (says.isEmpty()) {
        // Taken: the register is polled, and fails (nothing listens there).
        QVERIFY2(run.exitCode == 1, qPrintable(run.err + run.out));
        return;
    }
    QCOMPARE(run.exitCode, 78);
    QVERIFY2(run.err.contains(says), qPrintable(run.err));
    QVERIFY2(run.err.contains(which == QLatin1String("config") && folderMode == 0755
                     ? conf
                     : (folderMode == 0755 ? passwordFile : folder)),
        qPrintable(run.err));
    QVERIFY(!run.err.contains(QLatin1String("secret")));
#endif
}

QTEST_GUILESS_MAIN(tst_MonitorConfig)
#include "tst_monitorconfig.moc"
