// Text saved for the system's own tools: CRLF after a UTF-8 byte-order mark on Windows, the text as
// it is elsewhere.
#include "platformtext.h"

#include <QtTest>

using auxkit::PlatformText::Style;
Q_DECLARE_METATYPE(auxkit::PlatformText::Style)

class tst_PlatformText : public QObject {
    Q_OBJECT
private slots:
    void encode_data();
    void encode();
    void nativeStyle();
};

void tst_PlatformText::encode_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Style>("style");
    QTest::addColumn<QByteArray>("bytes");

    const QString status = QStringLiteral("Статус ФН\tАктивен\nСмена\tоткрыта\n");
    QTest::newRow("unix: as it is") << status << Style::Unix << status.toUtf8();
    QTest::newRow("windows: mark and CRLF")
        << status << Style::Windows
        << QByteArray("\xEF\xBB\xBF") + QStringLiteral("Статус ФН\tАктивен\r\nСмена\tоткрыта\r\n").toUtf8();
    // Lines that already end in CRLF (a value copied from Windows) get no second CR.
    QTest::newRow("windows: CRLF kept single")
        << QStringLiteral("a\r\nb\nc") << Style::Windows << QByteArray("\xEF\xBB\xBF" "a\r\nb\r\nc");
    QTest::newRow("unix: CRLF left alone") << QStringLiteral("a\r\nb") << Style::Unix << QByteArray("a\r\nb");
    QTest::newRow("windows: empty stays empty") << QString() << Style::Windows << QByteArray();
    QTest::newRow("windows: one line, no end")
        << QStringLiteral("ИНН") << Style::Windows << QByteArray("\xEF\xBB\xBF") + QStringLiteral("ИНН").toUtf8();
}

void tst_PlatformText::encode()
{
    QFETCH(QString, text);
    QFETCH(Style, style);
    QFETCH(QByteArray, bytes);
    QCOMPARE(auxkit::PlatformText::encode(text, style), bytes);
}

void tst_PlatformText::nativeStyle()
{
#ifdef Q_OS_WIN
    QCOMPARE(auxkit::PlatformText::native(), Style::Windows);
#else
    QCOMPARE(auxkit::PlatformText::native(), Style::Unix);
#endif
}

QTEST_APPLESS_MAIN(tst_PlatformText)
#include "tst_platformtext.moc"
