// The window on the screen it opens on: its minimum size and a geometry it comes back with are never
// larger than the screen's free area (at 150 % the designed 1024×600 is 1536×900 pixels; a
// geometry saved on a large monitor comes back on a laptop's).
#include "auxkitcore.h"
#include "mainwidget.h"
#include "pvconfig.h"
#include "windowfit.h"

#include <QScrollArea>
#include <QAbstractScrollArea>
#include <QHeaderView>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTableView>
#include <QWindow>
#include <QTemporaryDir>
#include <QtTest>

Q_DECLARE_METATYPE(QMargins)

class tst_WindowFit : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void fit_data();
    void fit();
    void windowStaysOnItsScreen_data();
    void windowStaysOnItsScreen();
    void firstSizeShowsTheFormAndThePagesWhole();

private:
    QTemporaryDir dir;
};

void tst_WindowFit::initTestCase()
{
    QVERIFY(dir.isValid());
    QCoreApplication::setApplicationName(QStringLiteral("parvelin"));
    auxkit::AppVersionManager::addVersion(QStringLiteral("parvelin"),
        auxkit::AppVersion(QStringLiteral("0.0.1"), QStringLiteral("2019-07-08T11:01:07")));
}

void tst_WindowFit::cleanupTestCase()
{
    PvConfig::setDefaultFileName(QString());
}

void tst_WindowFit::fit_data()
{
    QTest::addColumn<QSize>("designed"); // the designed minimum
    QTest::addColumn<QRect>("wanted"); // the client area asked for
    QTest::addColumn<QRect>("available"); // the screen's free area
    QTest::addColumn<QMargins>("frame");
    QTest::addColumn<bool>("placed"); // a restored geometry, position included
    QTest::addColumn<QSize>("minimum");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<qreal>("ratio"); // the screen's device pixels per pixel

    const QMargins none;
    // A Windows frame at 100 %: borders and the title bar.
    const QMargins windows(8, 31, 8, 8);
    QTest::newRow("fits: nothing changes")
        << QSize(1024, 600) << QRect(100, 80, 1100, 700) << QRect(0, 0, 1920, 1040) << windows << true
        << QSize(1024, 600) << QRect(100, 80, 1100, 700) << qreal(1);
    // 1600×1000 at 144 dpi rounded up to 2: 800×480 device-independent pixels above the task bar.
    QTest::newRow("screen smaller than the design")
        << QSize(1024, 600) << QRect(0, 0, 1024, 600) << QRect(0, 0, 800, 480) << windows << false
        << QSize(784, 441) << QRect(0, 0, 784, 441) << qreal(1);
    // The same at 1.5: 1066×653 is room enough.
    QTest::newRow("150 % passed through: the design fits")
        << QSize(1024, 600) << QRect(0, 0, 1024, 600) << QRect(0, 0, 1066, 653) << windows << false
        << QSize(1024, 600) << QRect(0, 0, 1024, 600) << qreal(1.5);
    // 1280×800 at 150 %: 853⅓ pixels across, which Qt rounds to 853; a window of 853 would be 1280½
    // device pixels, one over the screen's edge. 760 high above the task bar: 506⅔, rounded to 507.
    QTest::newRow("150 %: the free area rounded up")
        << QSize(1024, 600) << QRect(0, 0, 1024, 600) << QRect(0, 0, 853, 507) << none << false
        << QSize(852, 506) << QRect(0, 0, 852, 506) << qreal(1.5);
    QTest::newRow("saved on a large monitor, back on a laptop")
        << QSize(1024, 600) << QRect(1900, 50, 1400, 900) << QRect(0, 0, 1366, 728) << windows << true
        << QSize(1024, 600) << QRect(8, 31, 1350, 689) << qreal(1);
    QTest::newRow("saved off the right edge: moved back, size kept")
        << QSize(1024, 600) << QRect(1500, 300, 1100, 700) << QRect(0, 0, 1920, 1040) << none << true
        << QSize(1024, 600) << QRect(820, 300, 1100, 700) << qreal(1);
    QTest::newRow("second screen left of the first")
        << QSize(1024, 600) << QRect(-2000, 100, 1100, 700) << QRect(-1280, 0, 1280, 1024) << none << true
        << QSize(1024, 600) << QRect(-1280, 100, 1100, 700) << qreal(1);
    QTest::newRow("never placed: only the size, where the window manager puts it")
        << QSize(1024, 600) << QRect(0, 0, 2048, 1200) << QRect(0, 0, 800, 600) << none << false
        << QSize(800, 600) << QRect(0, 0, 800, 600) << qreal(1);
    QTest::newRow("no screen area known: untouched")
        << QSize(1024, 600) << QRect(10, 10, 1024, 600) << QRect() << none << true << QSize(1024, 600)
        << QRect(10, 10, 1024, 600) << qreal(1);
}

void tst_WindowFit::fit()
{
    QFETCH(QSize, designed);
    QFETCH(QRect, wanted);
    QFETCH(QRect, available);
    QFETCH(QMargins, frame);
    QFETCH(bool, placed);
    QFETCH(QSize, minimum);
    QFETCH(QRect, geometry);
    QFETCH(qreal, ratio);

    const WindowFit::Fitted fitted = WindowFit::fit(designed, wanted, available, frame, placed, ratio);
    QCOMPARE(fitted.minimum, minimum);
    QCOMPARE(fitted.geometry, geometry);
}

void tst_WindowFit::windowStaysOnItsScreen_data()
{
    QTest::addColumn<QRect>("saved"); // the geometry of the window last closed; empty for none

    QTest::newRow("first start") << QRect();
    // As the window was at 150 % rounded up to 2: larger than any screen here.
    QTest::newRow("saved larger than the screen") << QRect(30, 40, 2048, 1200);
}

// The offscreen platform's one screen is 800×600, smaller than the designed 1024×600.
void tst_WindowFit::windowStaysOnItsScreen()
{
    QFETCH(QRect, saved);

    QTemporaryDir own;
    QVERIFY(own.isValid());
    PvConfig::setDefaultFileName(own.filePath(QStringLiteral("pv.conf")));
    if (!saved.isEmpty()) {
        QWidget earlier;
        earlier.setGeometry(saved);
        PvConfig().setWindowGeometry(earlier.saveGeometry());
    }

    MainWidget window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QRect screen = window.screen()->availableGeometry();
    QVERIFY2(screen.width() < 1024, "the offscreen screen is expected to be smaller than the design");
    QVERIFY2(window.minimumWidth() <= screen.width() && window.minimumHeight() <= screen.height(),
        qPrintable(QStringLiteral("minimum %1×%2 on %3×%4")
                       .arg(window.minimumWidth())
                       .arg(window.minimumHeight())
                       .arg(screen.width())
                       .arg(screen.height())));
    QVERIFY2(screen.contains(window.frameGeometry()),
        qPrintable(QStringLiteral("window at %1,%2 %3×%4")
                       .arg(window.frameGeometry().x())
                       .arg(window.frameGeometry().y())
                       .arg(window.frameGeometry().width())
                       .arg(window.frameGeometry().height())));
    // "Закрыть ФН" and the page's right edge are where the user can reach them (the form's
    // fields scroll up and down where the window is short; nothing scrolls sideways).
    QWidget* closeFs = window.findChild<QWidget*>(QStringLiteral("pbCloseFs"));
    QWidget* pages = window.findChild<QWidget*>(QStringLiteral("stackedWidget"));
    QVERIFY(closeFs && pages);
    const QRect button(closeFs->mapToGlobal(QPoint(0, 0)), closeFs->size());
    QVERIFY(button.left() >= screen.left() && button.right() <= screen.right());
    QVERIFY(screen.contains(QRect(pages->mapToGlobal(QPoint(0, 0)), pages->size())));
    window.close();
}

// The first start, on a screen with room: the form's fields are whole ("Закрыть ФН" in view, nothing
// to scroll) and the journal's table shows every column. (The window may be made larger than the
// offscreen screen; only the program's own fit keeps it within.)
void tst_WindowFit::firstSizeShowsTheFormAndThePagesWhole()
{
    QTemporaryDir own;
    QVERIFY(own.isValid());
    PvConfig::setDefaultFileName(own.filePath(QStringLiteral("pv.conf")));

    MainWidget window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QSize first = window.firstSize();
    QVERIFY(first.width() >= 1024 && first.height() >= 600);
    // Opened within the screen, as large as it has room for.
    const QRect room
        = window.screen()->availableGeometry().marginsRemoved(window.windowHandle()->frameMargins());
    QCOMPARE(window.width(), std::min(first.width(), room.width()));
    QCOMPARE(window.height(), std::min(first.height(), room.height()));
    window.setMinimumSize(0, 0);
    window.resize(first);
    QTRY_COMPARE(window.size(), first);

    auto* fields = window.findChild<QScrollArea*>(QStringLiteral("saFields"));
    QVERIFY(fields);
    QTRY_VERIFY(!fields->verticalScrollBar()->isVisible());
    auto* closeFs = window.findChild<QPushButton*>(QStringLiteral("pbCloseFs"));
    QVERIFY(closeFs && closeFs->isVisible());
    QVERIFY(fields->viewport()->rect().contains(
        QRect(closeFs->mapTo(fields->viewport(), QPoint(0, 0)), closeFs->size())));

    QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("pbJournal")), Qt::LeftButton);
    auto* table = window.findChild<QTableView*>(QStringLiteral("tvJournal"));
    QVERIFY(table);
    QTRY_VERIFY(table->isVisible());
    QTRY_VERIFY2(!table->horizontalScrollBar()->isVisible() && table->horizontalScrollBar()->maximum() == 0,
        qPrintable(QStringLiteral("columns %1 in %2")
                       .arg(table->horizontalHeader()->length())
                       .arg(table->viewport()->width())));
    window.close();
}

QTEST_MAIN(tst_WindowFit)
#include "tst_windowfit.moc"
