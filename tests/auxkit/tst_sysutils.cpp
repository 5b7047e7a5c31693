#include "auxkitcore.h"

#include <QProcess>
#include <QtTest>

#include <cstdio>

using auxkit::SysUtils;

class tst_SysUtils : public QObject {
    Q_OBJECT

private slots:
    void hardwareHashIsStableAndLongEnough();
    void hardwareHashIsTheSameInAnotherProcess();
};

void tst_SysUtils::hardwareHashIsStableAndLongEnough()
{
    const QByteArray hash = SysUtils::hardwareHash();
    // The credential store splits it into two halves as the cipher's key and vector.
    QVERIFY(hash.size() >= 2);
    QCOMPARE(hash.size(), 32);
    QVERIFY(hash != QByteArray(hash.size(), '\0'));
    QCOMPARE(SysUtils::hardwareHash(), hash);
    // The halves differ, so the key is not the vector.
    QVERIFY(hash.left(hash.size() / 2) != hash.mid(hash.size() / 2));
}

void tst_SysUtils::hardwareHashIsTheSameInAnotherProcess()
{
    // Credentials saved by one run are read by the next: the hash must not depend on the process.
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TST_SYSUTILS_PRINT_HASH"), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(child.readAllStandardOutput().trimmed(), SysUtils::hardwareHash().toHex());
}

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("TST_SYSUTILS_PRINT_HASH")) {
        std::fputs(SysUtils::hardwareHash().toHex().constData(), stdout);
        return 0;
    }
    tst_SysUtils test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_sysutils.moc"
