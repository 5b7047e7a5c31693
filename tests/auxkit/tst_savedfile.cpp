#include "savedfile.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

#include <memory>

using namespace auxkit;

// What every save of the program promises: the file at its path only once whole, nothing left
// of one given up, and what was there before kept until then.
class tst_SavedFile : public QObject {
    Q_OBJECT

public:
    enum class Ending { Committed, Cancelled, Dropped, CancelledAfterCommit };
    Q_ENUM(Ending)

private slots:
    void keepsItsWord_data();
    void keepsItsWord();
    void refusesWhatCannotBeSaved_data();
    void refusesWhatCannotBeSaved();
    void committedAwayLandsWithoutItsCaller();
    void committedAwayAnswersOnceThere();
};

namespace {

QByteArray contentOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList filesIn(const QTemporaryDir& dir)
{
    return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

} // namespace

void tst_SavedFile::keepsItsWord_data()
{
    QTest::addColumn<bool>("earlier"); // a file at the path already
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<bool>("saved"); // the new content at the path

    for (const bool earlier : { false, true }) {
        const char* over = earlier ? ", over an earlier file" : "";
        QTest::addRow("committed%s", over) << earlier << Ending::Committed << true;
        QTest::addRow("cancelled half way%s", over) << earlier << Ending::Cancelled << false;
        QTest::addRow("dropped half way%s", over) << earlier << Ending::Dropped << false;
        QTest::addRow("cancelled once committed%s", over) << earlier << Ending::CancelledAfterCommit << true;
    }
}

void tst_SavedFile::keepsItsWord()
{
    QFETCH(bool, earlier);
    QFETCH(Ending, ending);
    QFETCH(bool, saved);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("чек.pdf"));
    const QByteArray before("the earlier file\n");
    if (earlier) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(before);
    }
    const QByteArray content(100000, 'x');
    {
        SavedFile file(path);
        QCOMPARE(file.target(), path);
        QString error;
        QVERIFY2(file.open(&error), qPrintable(error));
        QVERIFY(file.write(content.left(50000), &error));
        // Half written: the path shows what it showed.
        QCOMPARE(contentOf(path), earlier ? before : QByteArray());
        QVERIFY(file.write(content.mid(50000), &error));
        switch (ending) {
        case Ending::Committed:
            QVERIFY2(file.commit(&error), qPrintable(error));
            QVERIFY(file.isCommitted());
            break;
        case Ending::Cancelled:
            file.cancel();
            QVERIFY(!file.commit(&error));
            QVERIFY(!file.isCommitted());
            break;
        case Ending::Dropped:
            break;
        case Ending::CancelledAfterCommit:
            QVERIFY(file.commit(&error));
            file.cancel();
            QVERIFY(file.isCommitted());
            break;
        }
    }
    QCOMPARE(contentOf(path), saved ? content : earlier ? before : QByteArray());
    // Never a temporary file beside it, nor a file where there was none.
    QCOMPARE(filesIn(dir), saved || earlier ? QStringList { QStringLiteral("чек.pdf") } : QStringList());
}

void tst_SavedFile::refusesWhatCannotBeSaved_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("why");
    QTest::newRow("a folder of that name")
        << QStringLiteral("folder") << QStringLiteral("под этим именем уже есть папка");
    QTest::newRow("in a folder that is not there")
        << QStringLiteral("missing/чек.pdf") << QStringLiteral("папки «");
}

void tst_SavedFile::refusesWhatCannotBeSaved()
{
    QFETCH(QString, name);
    QFETCH(QString, why);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    const QString path = dir.filePath(name);
    SavedFile file(path);
    QString error;
    QVERIFY(!file.open(&error));
    QVERIFY2(error.startsWith(
                 QStringLiteral("Не удалось сохранить файл «%1»: ").arg(QDir::toNativeSeparators(path))),
        qPrintable(error));
    QVERIFY2(error.contains(why), qPrintable(error));
    QVERIFY(!file.commit());
    QCOMPARE(filesIn(dir), QStringList());
}

// The caller gone (a page closed) while the file goes onto the disk: it lands whole, untold.
void tst_SavedFile::committedAwayLandsWithoutItsCaller()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("closed.pdf"));
    auto file = std::make_unique<SavedFile>(path);
    QString error;
    QVERIFY(file->open(&error));
    QVERIFY(file->write(QByteArray(4096, 'p'), &error));
    bool told = false;
    {
        QObject caller;
        SavedFile::commitAway(std::move(file), &caller, [&told](bool, const QString&) { told = true; });
    }
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    QVERIFY(!told);
    QCOMPARE(contentOf(path), QByteArray(4096, 'p'));
    QCOMPARE(filesIn(dir), QStringList { QStringLiteral("closed.pdf") });
}

void tst_SavedFile::committedAwayAnswersOnceThere()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("чек.pdf"));
    auto file = std::make_unique<SavedFile>(path);
    QString error;
    QVERIFY(file->open(&error));
    QVERIFY(file->write("%PDF", &error));
    QObject caller;
    QByteArray there;
    bool answer = false;
    QSignalSpy done(&caller, &QObject::objectNameChanged);
    SavedFile::commitAway(std::move(file), &caller, [&](bool ok, const QString&) {
        answer = ok;
        there = contentOf(path); // what the user finds on hearing "Сохранено"
        caller.setObjectName(QStringLiteral("told"));
    });
    QVERIFY(done.wait(HangGuard));
    QVERIFY(answer);
    QCOMPARE(there, QByteArray("%PDF"));
}

QTEST_GUILESS_MAIN(tst_SavedFile)
#include "tst_savedfile.moc"
