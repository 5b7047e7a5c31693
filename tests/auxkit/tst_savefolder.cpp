#include "savefolder.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace auxkit;

class tst_SaveFolder : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void choosesAmongFolders();
    void followsTheSession();

private:
    QTemporaryDir home;
};

namespace {

// What current() should say with no folder remembered, from the folders the system names.
QString systemChoice()
{
    return SaveFolder::choose(
        QString(), QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), QDir::homePath());
}

} // namespace

void tst_SaveFolder::initTestCase()
{
    QVERIFY(home.isValid());
    // A home of the test's own, with no folders in it and no list of the user's folders. Where the
    // system takes the home and documents folders from HOME (not on Windows, which reads the user's
    // profile), current() then chooses among the test's folders.
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    QDir::setCurrent(QDir::tempPath());
}

// The choice itself, from folders of the test's own on every system.
void tst_SaveFolder::choosesAmongFolders()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString homeDir = root.filePath(QStringLiteral("home"));
    const QString documents = root.filePath(QStringLiteral("home/Documents"));
    const QString reports = root.filePath(QStringLiteral("reports/2024"));
    QVERIFY(QDir().mkpath(homeDir));

    // No documents folder: the home folder.
    QCOMPARE(SaveFolder::choose(QString(), documents, homeDir), homeDir);
    QCOMPARE(SaveFolder::choose(QString(), QString(), homeDir), homeDir);
    QVERIFY(QDir().mkpath(documents));
    QCOMPARE(SaveFolder::choose(QString(), documents, homeDir), documents);

    // The folder used last, while it exists.
    QCOMPARE(SaveFolder::choose(reports, documents, homeDir), documents);
    QVERIFY(QDir().mkpath(reports));
    QCOMPARE(SaveFolder::choose(reports, documents, homeDir), reports);
    QVERIFY(QDir(root.filePath(QStringLiteral("reports"))).removeRecursively());
    QCOMPARE(SaveFolder::choose(reports, documents, homeDir), documents);
    QVERIFY(QDir(documents).removeRecursively());
    QCOMPARE(SaveFolder::choose(reports, documents, homeDir), homeDir);
}

// The folder is the session's, so one session is walked through in order.
void tst_SaveFolder::followsTheSession()
{
    const QString documents = home.filePath(QStringLiteral("Documents"));

    // Nothing chosen yet: the documents or the home folder, never the working folder.
    QCOMPARE(SaveFolder::current(), systemChoice());
    QVERIFY(SaveFolder::current() != QDir::currentPath());
#ifndef Q_OS_WIN
    // Here both come from HOME: no documents folder in it, so the home folder.
    QCOMPARE(SaveFolder::current(), QDir(home.path()).absolutePath());
#endif

    QVERIFY(QDir().mkpath(documents));
    QCOMPARE(SaveFolder::current(), systemChoice());
#ifndef Q_OS_WIN
    QCOMPARE(SaveFolder::current(), documents);
#endif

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
    QCOMPARE(SaveFolder::current(), systemChoice());
#ifndef Q_OS_WIN
    QCOMPARE(SaveFolder::current(), documents);
#endif
}

QTEST_APPLESS_MAIN(tst_SaveFolder)
#include "tst_savefolder.moc"
