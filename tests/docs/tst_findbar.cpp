/*
 * Drives a find bar attached to a text page by sending key events to its edit field, then checks
 * what a user would see: the selection in the page and the text of the status label. Every test
 * builds its own fixture, so no search text or selection carries over. One data table covers
 * typing, stepping and wrapping; a separate test covers closing with Escape and opening again.
 */
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <QtTest>

#include "findbar.h"

namespace {

// "альфа" three times, the last one capitalised.
const QString pageText = QStringLiteral("альфа бета альфа гамма Альфа");

struct Fixture {
    Fixture()
        : bar(&browser, &window)
    {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(&bar);
        layout->addWidget(&browser);
        browser.setPlainText(pageText);
        window.show();
        edit = bar.findChild<QLineEdit*>(QStringLiteral("leFind"));
        status = bar.findChild<QLabel*>(QStringLiteral("lFindStatus"));
    }
    // Typed character by character, as a user does.
    void type(const QString& text)
    {
        // QTest::keyClicks() converts characters to Latin-1, which has no Cyrillic, so each letter
        // is sent as the text of an event instead.
        for (const QChar c : text)
            QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
    int matchStart() const
    {
        // -1 stands for no selection because 0 is a real result: the first word starts there.
        const QTextCursor cursor = browser.textCursor();
        return cursor.hasSelection() ? cursor.selectionStart() : -1;
    }

    // The order of these members matters. The bar is built from the browser and the window, and
    // destruction runs backwards, so both children leave the window before it goes. Were the
    // window destroyed first, it would delete children that are members, not heap objects.
    QWidget window;
    QTextBrowser browser { &window };
    FindBar bar;
    QLineEdit* edit = nullptr;
    QLabel* status = nullptr;
};

} // namespace

class tst_FindBar : public QObject {
    Q_OBJECT
private slots:
    void finds_data();
    void finds();
    void escapeGivesThePageBack();
};

void tst_FindBar::finds_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("steps"); // Enter presses; negative: Shift+Enter
    QTest::addColumn<int>("matchStart"); // -1: nothing selected
    QTest::addColumn<QString>("status");

    QTest::newRow("typing selects the first match") << QStringLiteral("альфа") << 0 << 0 << QString();
    // "б" already selects position 6. The empty status shows that "бе" was found there again
    // without wrapping.
    QTest::newRow("typing refines in place") << QStringLiteral("бе") << 0 << 6 << QString();
    QTest::newRow("Enter: the next") << QStringLiteral("альфа") << 1 << 11 << QString();
    QTest::newRow("in another case") << QStringLiteral("альфа") << 2 << 23 << QString();
    // The matches start at 0, 11 and 23, so three presses go 11, 23, 0.
    QTest::newRow("Enter round the end")
        << QStringLiteral("альфа") << 3 << 0 << QStringLiteral("Продолжено с начала");
    QTest::newRow("Shift+Enter round the start")
        << QStringLiteral("альфа") << -1 << 23 << QStringLiteral("Продолжено с конца");
    QTest::newRow("not on the page") << QStringLiteral("омега") << 0 << -1 << QStringLiteral("Не найдено");
    QTest::newRow("Enter on nothing found")
        << QStringLiteral("омега") << 1 << -1 << QStringLiteral("Не найдено");
}

void tst_FindBar::finds()
{
    QFETCH(QString, typed);
    QFETCH(int, steps);
    QFETCH(int, matchStart);
    QFETCH(QString, status);

    Fixture f;
    QVERIFY(f.edit && f.status);
    QVERIFY(f.bar.isHidden());
    f.bar.open();
    QVERIFY(f.bar.isVisible());
    f.type(typed);
    for (int i = 0; i < qAbs(steps); ++i)
        QTest::keyClick(f.edit, Qt::Key_Return, steps < 0 ? Qt::ShiftModifier : Qt::NoModifier);
    QCOMPARE(f.matchStart(), matchStart);
    QCOMPARE(f.status->text(), status);
}

void tst_FindBar::escapeGivesThePageBack()
{
    Fixture f;
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    f.bar.open();
    // Focus arrives through the event loop, so it is polled for.
    QTRY_VERIFY(f.edit->hasFocus());
    f.type(QStringLiteral("омега"));
    QCOMPARE(f.status->text(), QStringLiteral("Не найдено"));
    QTest::keyClick(f.edit, Qt::Key_Escape);
    QVERIFY(f.bar.isHidden());
    QVERIFY(f.status->text().isEmpty());
    QTRY_VERIFY(f.browser.hasFocus());

    // Opened again: the last search text selected, so that typing replaces it.
    f.bar.open();
    QCOMPARE(f.edit->selectedText(), QStringLiteral("омега"));
}

QTEST_MAIN(tst_FindBar)
#include "tst_findbar.moc"
