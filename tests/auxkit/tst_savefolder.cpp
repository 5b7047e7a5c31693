#include "savefolder.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

using namespace auxkit;

class tst_SaveFolder : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void followsTheSession();

private:
    QTemporaryDir home;
};

void tst_SaveFolder::initTestCase()
{
    QVERIFY(home.isValid());
    // A home of the test's own, with no folders in it and no list of the user's folders.
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    QDir::setCurrent(QDir::tempPath());
}

// The folder is the session's, so one session is walked through in order.
void tst_SaveFolder::followsTheSession()
{
    const QString documents = home.filePath(QStringLiteral("Documents"));

    // No documents folder: the home folder, not the working folder.
    QCOMPARE(SaveFolder::current(), QDir(home.path()).absolutePath());

    QVERIFY(QDir().mkpath(documents));
    QCOMPARE(SaveFolder::current(), documents);

    // A file chosen elsewhere: the next dialog starts beside it.
    const QString reports = home.filePath(QStringLiteral("reports/2024"));
    QVERIFY(QDir().mkpath(reports));
    SaveFolder::remember(reports + QStringLiteral("/ФД-5.pdf"));
    QCOMPARE(SaveFolder::current(), reports);
    // A cancelled dialog leaves it.
    SaveFolder::remember(QString());
    QCOMPARE(SaveFolder::current(), reports);

    // The folder gone since: back to the documents folder.
    QVERIFY(QDir(home.filePath(QStringLiteral("reports"))).removeRecursively());
    QCOMPARE(SaveFolder::current(), documents);
}

QTEST_APPLESS_MAIN(tst_SaveFolder)
#include "tst_savefolder.moc"
