#include "auxkitcore.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// What reached the handler that was installed before the logger.
QStringList& probeMessages()
{
    static QStringList messages;
    return messages;
}

void probeHandler(QtMsgType, const QMessageLogContext&, const QString& message)
{
    probeMessages().append(message);
}

void otherHandler(QtMsgType, const QMessageLogContext&, const QString&) { }

QByteArray readAll(const QString& fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList logFiles(const QString& path)
{
    return QDir(path).entryList({ QStringLiteral("*.log") }, QDir::Files, QDir::Name);
}

} // namespace

class TstLoggerManager : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void lineCarriesItsContext_data();
    void lineCarriesItsContext();
    void messageStaysOnOneLine();
    void oldLogsBeyondKeepAreRemoved_data();
    void oldLogsBeyondKeepAreRemoved();
    void releaseRestoresThePreviousHandler();
    void keptHandlerSeesMessagesToo();
    void unusableFolderDoesNotStopTheProgram();
    void logvariantWritesOneReadableLine_data();
    void logvariantWritesOneReadableLine();
    void logtabSeparatesFields();

private:
    QTemporaryDir* dir = nullptr;
    QString logPath() const { return dir->filePath(QStringLiteral("PARVKIT/logs")); }
};

void TstLoggerManager::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("parvelin"));
}

void TstLoggerManager::init()
{
    dir = new QTemporaryDir;
    QVERIFY(dir->isValid());
    LoggerManager::setKeepLogHandlers(false);
    LoggerManager::setDebugOuts(LoggerManager::DebugOutFile);
}

void TstLoggerManager::cleanup()
{
    LoggerManager::releaseLog();
    delete dir;
    dir = nullptr;
}

void TstLoggerManager::lineCarriesItsContext_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("level");

    QTest::newRow("debug") << int(QtDebugMsg) << QStringLiteral("DEBUG");
    QTest::newRow("info") << int(QtInfoMsg) << QStringLiteral("INFO");
    QTest::newRow("warning") << int(QtWarningMsg) << QStringLiteral("WARN");
    QTest::newRow("critical") << int(QtCriticalMsg) << QStringLiteral("CRIT");
}

void TstLoggerManager::lineCarriesItsContext()
{
    QFETCH(int, type);
    QFETCH(QString, level);

    QVERIFY(LoggerManager::initLog(logPath(), 10, true, QtDebugMsg));
    const QString fileName = LoggerManager::logFileName();
    QVERIFY(fileName.startsWith(logPath() + QLatin1Char('/')));
    QVERIFY(QFileInfo(fileName).fileName().startsWith(QLatin1String("parvelin_")));

    int line = 0;
    switch (type) {
    case QtDebugMsg:
        line = __LINE__ + 1;
        qDebug() << "status of" << 42;
        break;
    case QtInfoMsg:
        line = __LINE__ + 1;
        qInfo() << "status of" << 42;
        break;
    case QtWarningMsg:
        line = __LINE__ + 1;
        qWarning() << "status of" << 42;
        break;
    default:
        line = __LINE__ + 1;
        qCritical() << "status of" << 42;
        break;
    }
    LoggerManager::releaseLog();
    QVERIFY(LoggerManager::logFileName().isEmpty());

    const QString text = QString::fromUtf8(readAll(fileName));
    const QRegularExpression pattern(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3} %1 default "
                       "tests/auxkit/tst_loggermanager\\.cpp:%2 "
                       "void TstLoggerManager::lineCarriesItsContext\\(\\) "
                       "\\| status of 42\\n$")
            .arg(level)
            .arg(line));
    QVERIFY2(pattern.match(text).hasMatch(), qPrintable(text));
}

void TstLoggerManager::messageStaysOnOneLine()
{
    QVERIFY(LoggerManager::initLog(logPath(), 10, true, QtDebugMsg));
    const QString fileName = LoggerManager::logFileName();
    qWarning("first\nsecond\r\nthird");
    qWarning("next");
    LoggerManager::releaseLog();

    const QList<QByteArray> lines = readAll(fileName).split('\n');
    QCOMPARE(lines.size(), 3); // two lines and the empty rest after the last line break
    QVERIFY2(lines.at(0).endsWith("| first\\nsecond\\r\\nthird"), lines.at(0).constData());
    QVERIFY(lines.at(1).endsWith("| next"));
}

void TstLoggerManager::oldLogsBeyondKeepAreRemoved_data()
{
    QTest::addColumn<uint>("keep");
    QTest::addColumn<int>("oldKept");

    // Five old logs are there; keep counts the new one.
    QTest::newRow("keep 3: the two newest old ones stay") << 3u << 2;
    QTest::newRow("keep 1: only the new one") << 1u << 0;
    QTest::newRow("keep 0 still keeps the new one") << 0u << 0;
    QTest::newRow("keep 10: nothing removed") << 10u << 5;
}

void TstLoggerManager::oldLogsBeyondKeepAreRemoved()
{
    QFETCH(uint, keep);
    QFETCH(int, oldKept);

    QVERIFY(QDir().mkpath(logPath()));
    QStringList old;
    for (int day = 1; day <= 5; ++day) {
        old << QStringLiteral("parvelin_2019070%1_110107_000.log").arg(day);
        QFile file(QDir(logPath()).filePath(old.constLast()));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // Not the logger's: left alone whatever keep says.
    const QStringList foreign { QStringLiteral("other_20190701_000000_000.log"),
        QStringLiteral("notes.txt") };
    for (const QString& name : foreign) {
        QFile file(QDir(logPath()).filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    QVERIFY(LoggerManager::initLog(logPath(), keep, true, QtDebugMsg));
    const QString current = QFileInfo(LoggerManager::logFileName()).fileName();

    QStringList expected = old.mid(old.size() - oldKept);
    expected << current << foreign.first();
    expected.sort();
    QCOMPARE(logFiles(logPath()), expected);
    QVERIFY(QFile::exists(QDir(logPath()).filePath(foreign.last())));
}

void TstLoggerManager::releaseRestoresThePreviousHandler()
{
    probeMessages().clear();
    const QtMessageHandler testlibHandler = qInstallMessageHandler(probeHandler);

    QVERIFY(LoggerManager::initLog(logPath(), 10, true, QtDebugMsg));
    const QString fileName = LoggerManager::logFileName();
    qWarning("while logging");
    LoggerManager::releaseLog();
    qWarning("after release");

    // The handler in place now is the one from before initLog.
    QVERIFY(qInstallMessageHandler(otherHandler) == &probeHandler);
    qInstallMessageHandler(testlibHandler);

    QCOMPARE(probeMessages(), QStringList { QStringLiteral("after release") });
    const QByteArray text = readAll(fileName);
    QVERIFY(text.contains("while logging"));
    QVERIFY(!text.contains("after release"));
    // Releasing twice is harmless.
    LoggerManager::releaseLog();
}

void TstLoggerManager::keptHandlerSeesMessagesToo()
{
    probeMessages().clear();
    const QtMessageHandler testlibHandler = qInstallMessageHandler(probeHandler);
    LoggerManager::setKeepLogHandlers(true);

    QVERIFY(LoggerManager::initLog(logPath(), 10, true, QtDebugMsg));
    const QString fileName = LoggerManager::logFileName();
    qWarning("both see this");
    LoggerManager::releaseLog();
    qInstallMessageHandler(testlibHandler);

    QCOMPARE(probeMessages(), QStringList { QStringLiteral("both see this") });
    QVERIFY(readAll(fileName).contains("both see this"));
}

void TstLoggerManager::unusableFolderDoesNotStopTheProgram()
{
    // A file where the log folder should be.
    const QString blocked = dir->filePath(QStringLiteral("blocked"));
    {
        QFile file(blocked);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QVERIFY(!LoggerManager::initLog(blocked + QStringLiteral("/logs"), 10, true, QtDebugMsg));
    QVERIFY(LoggerManager::logFileName().isEmpty());
    qWarning("goes nowhere, harmlessly");
    LoggerManager::releaseLog();
    // And a good folder works again afterwards.
    QVERIFY(LoggerManager::initLog(logPath(), 10, true, QtDebugMsg));
}

void TstLoggerManager::logvariantWritesOneReadableLine_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("text");

    QVariantMap item;
    item.insert(QStringLiteral("tag"), 1059);
    item.insert(QStringLiteral("printable"), QStringLiteral("Хлеб\t1\t45.00"));
    QVariantMap document;
    document.insert(QStringLiteral("docNumber"), 42);
    document.insert(QStringLiteral("fiscprops"), QVariantList { item, QVariantList { 1, 2.5, true } });
    document.insert(QStringLiteral("name"), QStringLiteral("Кассовый чек"));
    document.insert(QStringLiteral("none"), QVariant());

    QTest::newRow("nested maps and lists")
        << QVariant(document)
        << QStringLiteral("{docNumber: 42, fiscprops: [{printable: \"Хлеб\\t1\\t45.00\", tag: 1059}, "
                          "[1, 2.5, true]], name: \"Кассовый чек\", none: null}");
    QTest::newRow("empty map") << QVariant(QVariantMap()) << QStringLiteral("{}");
    QTest::newRow("empty list") << QVariant(QVariantList()) << QStringLiteral("[]");
    QTest::newRow("string list") << QVariant(QStringList { QStringLiteral("a"), QString() })
                                 << QStringLiteral("[\"a\", \"\"]");
    QTest::newRow("line breaks and quotes")
        << QVariant(QStringLiteral("a\n\"b\"\r\\")) << QStringLiteral("\"a\\n\\\"b\\\"\\r\\\\\"");
    QTest::newRow("invalid") << QVariant() << QStringLiteral("null");
    QTest::newRow("number") << QVariant(-7LL) << QStringLiteral("-7");

    QVariantHash hash;
    hash.insert(QStringLiteral("b"), 2);
    hash.insert(QStringLiteral("a"), 1);
    QTest::newRow("hash, in key order") << QVariant(hash) << QStringLiteral("{a: 1, b: 2}");
    QTest::newRow("JSON object") << QVariant(
        QJsonDocument::fromJson("{\"result\":0,\"x\":[1,\"y\"]}").object())
                                 << QStringLiteral("{result: 0, x: [1, \"y\"]}");

    // A reply nested far deeper than anyone writes is cut, not followed to the end.
    QVariant deep = QVariantList { 1 };
    for (int i = 0; i < 200; ++i)
        deep = QVariantList { deep };
    QTest::newRow("very deep") << deep << QString();
}

void TstLoggerManager::logvariantWritesOneReadableLine()
{
    QFETCH(QVariant, value);
    QFETCH(QString, text);

    const QString written = logvariant(value).toString();
    QVERIFY(!written.contains(QLatin1Char('\n')));
    if (text.isEmpty()) {
        QVERIFY(written.contains(QLatin1String("...")));
        QVERIFY(written.size() < 200);
        return;
    }
    QCOMPARE(written, text);

    // The same through qDebug, in the log file, unquoted and on one line.
    QVERIFY(LoggerManager::initLog(logPath(), 10, true, QtDebugMsg));
    const QString fileName = LoggerManager::logFileName();
    qWarning() << "reply" << logvariant(value);
    LoggerManager::releaseLog();
    const QString line = QString::fromUtf8(readAll(fileName));
    QCOMPARE(line.count(QLatin1Char('\n')), 1);
    QVERIFY2(line.endsWith(QStringLiteral("| reply ") + text + QLatin1Char('\n')), qPrintable(line));
}

void TstLoggerManager::logtabSeparatesFields()
{
    QVERIFY(LoggerManager::initLog(logPath(), 10, true, QtDebugMsg));
    const QString fileName = LoggerManager::logFileName();
    qWarning() << 1593835521 << "Unknown error" << logtab << "http://127.0.0.1:8180/cashboxstatus.json";
    LoggerManager::releaseLog();

    const QString line = QString::fromUtf8(readAll(fileName)).trimmed();
    const QString message = line.mid(line.indexOf(QLatin1String("| ")) + 2);
    const QStringList fields = message.split(QLatin1Char('\t'));
    QCOMPARE(fields.size(), 2);
    QCOMPARE(fields.at(0).trimmed(), QStringLiteral("1593835521 Unknown error"));
    QCOMPARE(fields.at(1).trimmed(), QStringLiteral("http://127.0.0.1:8180/cashboxstatus.json"));
}

QTEST_GUILESS_MAIN(TstLoggerManager)
#include "tst_loggermanager.moc"
