// Several copies of the program saving into one settings file at the same moment: each adds its
// own host to the host list, or its own register to the remembered registers, and none of them
// is lost. Real processes (this test binary started again as a child), each with its own view
// of the file, released together so that their writes meet.

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "literals.h"
#include "pvconfig.h"
#include "registerstore.h"

namespace {

constexpr int Copies = 6;
constexpr int Rounds = 3;

const char ChildFlag[] = "--save-one";

QString hostOf(int copy)
{
    return "kassa-%1.example"_s.arg(copy);
}

QString serialOf(int copy)
{
    return "04910000000000%1"_s.arg(copy, 2, 10, QLatin1Char('0'));
}

RegisterRecord recordOf(int copy)
{
    RegisterRecord r;
    r.host = "kassa.example"_s;
    r.port = 8180;
    r.scheme = "HTTPS"_s;
    r.cashier = "79990000001"_s;
    r.client = "shop"_s;
    r.serial = serialOf(copy);
    return r;
}

// A child: says it is ready, waits for the word to go, then saves its entry as the window does
// when a request succeeds.
int saveOne(const QString& what, const QString& file, int copy)
{
    std::cout << "ready" << std::endl;
    std::string go;
    if (!std::getline(std::cin, go))
        return 3;
    if (what == "hosts"_s)
        PvConfig(PvConfig::Location { file, QString() }).setHost(hostOf(copy));
    else if (what != "registers"_s)
        return 2;
    else if (!RegisterStore(file).remember(recordOf(copy)))
        return 1;
    return 0;
}

} // namespace

class tst_SavingAtOnce : public QObject {
    Q_OBJECT

private slots:
    void everyCopyKept_data();
    void everyCopyKept();
};

void tst_SavingAtOnce::everyCopyKept_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("host list") << "hosts"_s;
    QTest::newRow("remembered registers") << "registers"_s;
}

void tst_SavingAtOnce::everyCopyKept()
{
    QFETCH(QString, what);
    for (int round = 0; round < Rounds; ++round) {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString file = dir.filePath("pv.conf"_s);
        // The file exists before the copies start, as it does for a program in use.
        PvConfig(PvConfig::Location { file, QString() }).setPort(8180);

        std::vector<std::unique_ptr<QProcess>> copies;
        for (int copy = 0; copy < Copies; ++copy) {
            auto process = std::make_unique<QProcess>();
            process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            process->start(QCoreApplication::applicationFilePath(),
                { QString::fromLatin1(ChildFlag), what, file, QString::number(copy) });
            QVERIFY2(process->waitForStarted(HangGuard), qPrintable(process->errorString()));
            copies.push_back(std::move(process));
        }
        for (auto& process : copies) {
            while (!process->canReadLine())
                QVERIFY2(process->waitForReadyRead(HangGuard), "a copy never said it was ready");
            QCOMPARE(process->readLine().trimmed(), QByteArray("ready"));
        }
        // QProcess writes from its event loop: every copy is given the word before any is
        // waited for, or each would start only once the one before it had finished.
        for (auto& process : copies)
            process->write("go\n");
        for (auto& process : copies)
            QVERIFY(process->waitForBytesWritten(HangGuard));
        for (auto& process : copies) {
            QVERIFY(process->waitForFinished(HangGuard));
            QCOMPARE(process->exitStatus(), QProcess::NormalExit);
            QCOMPARE(process->exitCode(), 0);
        }

        QStringList kept;
        QStringList expected;
        if (what == "hosts"_s) {
            // The list of a file saved first with no host holds an empty entry: not one of theirs.
            for (const QString& host : PvConfig(PvConfig::Location { file, QString() }).hostList()) {
                if (!host.isEmpty())
                    kept << host;
            }
            for (int copy = 0; copy < Copies; ++copy)
                expected << hostOf(copy);
        } else {
            for (const RegisterRecord& r : RegisterStore(file).list())
                kept << r.serial;
            for (int copy = 0; copy < Copies; ++copy)
                expected << serialOf(copy);
        }
        kept.sort();
        expected.sort();
        QStringList lost;
        for (const QString& e : expected) {
            if (!kept.contains(e))
                lost << e;
        }
        QVERIFY2(kept == expected,
            qPrintable("round %1 kept %2 of %3; lost: %4"_s.arg(round + 1)
                           .arg(kept.size())
                           .arg(expected.size())
                           .arg(lost.join(", "_s))));
    }
}

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], ChildFlag) == 0) {
        QCoreApplication app(argc, argv);
        return saveOne(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), std::atoi(argv[4]));
    }
    QCoreApplication app(argc, argv);
    tst_SavingAtOnce test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_savingatonce.moc"
