#include "mainwidget.h"

#include "auxkitcore.h"
#include "httpsaccessmanager.h"
#include "pvconfig.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QStackedWidget>
#include <QWindow>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The designed 1024×600, made smaller only where the screen is (the offscreen platform's is
// 800×600).
QSize designedSize(const QWidget& window)
{
    const QRect room
        = window.screen()->availableGeometry().marginsRemoved(window.windowHandle()->frameMargins());
    return QSize(1024, 600).boundedTo(room.size());
}

} // namespace

class tst_MainWidget : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void shouldHaveDefaultValue();
    void cannotBeMadeSmaller();
    void titleShowsTheRegisteredVersion_data();
    void titleShowsTheRegisteredVersion();
    void geometryComesBack_data();
    void geometryComesBack();
    void deadlineFromTheSettings_data();
    void deadlineFromTheSettings();
    void serverTextInTheBoxIsPlainAndCut_data();
    void serverTextInTheBoxIsPlainAndCut();
    void tabGoesThroughTheFormInOrder_data();
    void tabGoesThroughTheFormInOrder();

private:
    // QTemporaryDir deletes its directory when destroyed, so as a member it keeps the shared
    // settings file available from the first test to the last.
    QTemporaryDir dir;
};

void tst_MainWidget::initTestCase()
{
    QVERIFY(dir.isValid());
    // The form reads its lists from the settings: keep them in a file of our own.
    PvConfig::setDefaultFileName(dir.filePath(QStringLiteral(".config/pv.conf")));
    // The title looks the version up under the application name, so this name and the one given to
    // addVersion() have to be the same.
    QCoreApplication::setApplicationName(QStringLiteral("parvelin"));
    auxkit::AppVersionManager::addVersion(QStringLiteral("parvelin"),
        auxkit::AppVersion(QStringLiteral("0.0.1"), QStringLiteral("2019-07-08T11:01:07")));
}

void tst_MainWidget::cleanupTestCase()
{
    // The default file name is static state of PvConfig and would outlive this object, so the path
    // into dir is dropped while the directory still exists.
    PvConfig::setDefaultFileName(QString());
}

void tst_MainWidget::shouldHaveDefaultValue()
{
    MainWidget window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QCOMPARE(window.objectName(), QStringLiteral("MainWidget"));
    QCOMPARE(window.size(), designedSize(window));
    QCOMPARE(window.minimumSize(), designedSize(window));
    QCOMPARE(window.windowTitle(), QStringLiteral("Утилиты для фискального сервера [0.0.1]"));

    auto* frame = window.findChild<QWidget*>(QStringLiteral("frameConfig"));
    auto* stack = window.findChild<QStackedWidget*>(QStringLiteral("stackedWidget"));
    QVERIFY(frame);
    QVERIFY(stack);
    // The designed pages first, then those made in C++ (the registers, the journal).
    QCOMPARE(stack->count(), 6);
    QCOMPARE(stack->currentIndex(), 0);
    QCOMPARE(stack->currentWidget()->objectName(), QStringLiteral("pageEmpty"));
    const QStringList pages { QStringLiteral("pageEmpty"), QStringLiteral("pageStatus"),
        QStringLiteral("pageDocView"), QStringLiteral("page_2"), QStringLiteral("pageRegisters"),
        QStringLiteral("pageJournal") };
    for (int i = 0; i < pages.size(); ++i)
        QCOMPARE(stack->widget(i)->objectName(), pages.at(i));

    // The form on the left, the pages on the right taking the larger share, at the size the
    // window opens at where the screen has room (the offscreen one is narrower than the design).
    QVERIFY(frame->isVisible());
    QVERIFY(stack->isVisible());
    QVERIFY(frame->geometry().right() < stack->geometry().left());
    window.resize(window.firstSize());
    QTRY_COMPARE(window.size(), window.firstSize());
    QTRY_VERIFY(stack->width() > frame->width());

    const QString shot
        = QDir(QStringLiteral(PARVELIN_TEST_BINARY_DIR)).filePath(QStringLiteral("mainwidget.png"));
    QVERIFY(window.grab().save(shot));
}

void tst_MainWidget::cannotBeMadeSmaller()
{
    MainWidget window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.resize(640, 480);
    QCOMPARE(window.size(), designedSize(window));
    window.resize(1280, 800);
    QTRY_COMPARE_WITH_TIMEOUT(window.size(), QSize(1280, 800), 60000);
}

void tst_MainWidget::titleShowsTheRegisteredVersion_data()
{
    QTest::addColumn<QString>("applicationName");
    QTest::addColumn<QString>("title");

    QTest::newRow("registered") << QStringLiteral("parvelin")
                                << QStringLiteral("Утилиты для фискального сервера [0.0.1]");
    // Nothing under the name: the default record's version text.
    QTest::newRow("not registered") << QStringLiteral("parvelin-other")
                                    << QStringLiteral("Утилиты для фискального сервера [0.0.0]");
}

void tst_MainWidget::titleShowsTheRegisteredVersion()
{
    QFETCH(QString, applicationName);
    QFETCH(QString, title);

    QCoreApplication::setApplicationName(applicationName);
    const MainWidget window;
    // The name is put back before the comparison, since a failing QCOMPARE returns at once and
    // would leave the other name to later tests. It also means that the title must have been made
    // in the constructor.
    QCoreApplication::setApplicationName(QStringLiteral("parvelin"));
    QCOMPARE(window.windowTitle(), title);
}

void tst_MainWidget::geometryComesBack_data()
{
    QTest::addColumn<QByteArray>("stored"); // what the file holds before the first window
    QTest::addColumn<QRect>("first"); // where the first window is put, empty for its default

    QTest::newRow("nothing stored") << QByteArray() << QRect();
    // Both sides exceed the 1024x600 minimum, so the rectangle is not altered by the size limit
    // and can come back exactly.
    QTest::newRow("moved and enlarged") << QByteArray() << QRect(40, 60, 1100, 700);
    // A damaged value is ignored: the window comes at its designed size.
    QTest::newRow("damaged value") << QByteArray("\x01\xd9\xd0\xcb not a geometry") << QRect();
}

void tst_MainWidget::geometryComesBack()
{
    QFETCH(QByteArray, stored);
    QFETCH(QRect, first);

    QTemporaryDir own;
    QVERIFY(own.isValid());
    PvConfig::setDefaultFileName(own.filePath(QStringLiteral("pv.conf")));
    if (!stored.isEmpty())
        PvConfig().setWindowGeometry(stored);

    QRect closedAt;
    {
        MainWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.size(), designedSize(window));
        if (!first.isEmpty()) {
            window.setGeometry(first);
            QTRY_COMPARE_WITH_TIMEOUT(window.geometry(), first, 60000);
        }
        closedAt = window.geometry();
        window.close();
    }
    QVERIFY(!PvConfig().windowGeometry().isEmpty());

    MainWidget again;
    again.show();
    QVERIFY(QTest::qWaitForWindowExposed(&again));
    // Where a window the user never moved goes is the window manager's business; its size is ours.
    const QRect screen = again.screen()->availableGeometry();
    const QMargins frame = again.windowHandle()->frameMargins();
    if (first.isEmpty())
        QTRY_COMPARE_WITH_TIMEOUT(again.size(), closedAt.size(), 60000);
    else if (screen.contains(closedAt.marginsAdded(frame)))
        QTRY_COMPARE_WITH_TIMEOUT(again.geometry(), closedAt, 60000);
    else // larger than this screen: back as large as it can be on it, and on it
        QTRY_VERIFY_WITH_TIMEOUT(again.frameGeometry() == screen.intersected(again.frameGeometry())
                && again.size() == closedAt.size().boundedTo(screen.marginsRemoved(frame).size()),
            60000);
    PvConfig::setDefaultFileName(dir.filePath(QStringLiteral(".config/pv.conf")));
}

void tst_MainWidget::deadlineFromTheSettings_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("deadline");
    QTest::newRow("unset") << QByteArray() << int(HttpsAccessManager::DefaultDeadline);
    // The file gives seconds and deadline() gives milliseconds: 5 becomes 5000.
    QTest::newRow("[NETWORK] deadline=5") << QByteArray("[NETWORK]\ndeadline=5\n") << 5000;
}

void tst_MainWidget::deadlineFromTheSettings()
{
    QFETCH(QByteArray, file);
    QFETCH(int, deadline);

    QTemporaryDir own;
    QVERIFY(own.isValid());
    PvConfig::setDefaultFileName(own.filePath(QStringLiteral("pv.conf")));
    if (!file.isEmpty()) {
        // The QFile is local to this branch, so its destructor flushes and closes the file before
        // the window below reads it.
        QFile out(own.filePath(QStringLiteral("pv.conf")));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(file);
    }
    {
        MainWidget window;
        // Found by type alone, so the client has to be somewhere among the window's child objects.
        // Its name does not matter.
        const auto* client = window.findChild<HttpsAccessManager*>();
        QVERIFY(client);
        QCOMPARE(client->deadline(), deadline);
    }
    PvConfig::setDefaultFileName(dir.filePath(QStringLiteral(".config/pv.conf")));
}

void tst_MainWidget::serverTextInTheBoxIsPlainAndCut_data()
{
    QTest::addColumn<QString>("description");
    QTest::addColumn<bool>("cut");
    // The whole text as the box holds it: as its text, or under the details when cut.
    QTest::addColumn<QString>("held");

    const QString link = QStringLiteral("Смена <a href=\"https://example.test/\">открыта</a>");
    QTest::newRow("a link") << link << false << link;
    const QString image = QStringLiteral("<img src=\"file:///etc/hostname\"> ошибка");
    QTest::newRow("a local image") << image << false << image;
    const QString page = QString(5000, QLatin1Char('x'));
    QTest::newRow("a page of text") << page << true << page;
    // Seven characters repeated 10000 times make 70000, which tests the height of the box as well
    // as the length of its text.
    const QString lines = QStringLiteral("строка\n").repeated(10000);
    QTest::newRow("ten thousand lines") << lines << true << lines;
    // Each of the ten characters takes two UTF-16 units, so the first pair fills indexes 599 and
    // 600. A plain cut after 600 units would keep its first half and lose the second.
    const QString pairs = QString(599, QLatin1Char('a')) + QString::fromUcs4(U"\U0001F600").repeated(10);
    QTest::newRow("cut beside a surrogate pair") << pairs << true << pairs;
    // A direction control would make the rest of the line read backwards.
    QTest::newRow("direction controls")
        << QStringLiteral("Сумма \u202E00.001\u202C не совпадает, касса \u2067ЗН 1\u2069") << false
        << QStringLiteral("Сумма \uFFFD00.001\uFFFD не совпадает, касса \uFFFDЗН 1\uFFFD");
    // The control stands at index 700, beyond the shown 600 units, so only the detailed text can
    // prove that it was replaced there too.
    QTest::newRow("direction control past the cut")
        << QString(700, QLatin1Char('x')) + QChar(0x202E) + QStringLiteral("abc") << true
        << QString(700, QLatin1Char('x')) + QChar(0xFFFD) + QStringLiteral("abc");
}

void tst_MainWidget::serverTextInTheBoxIsPlainAndCut()
{
    QFETCH(QString, description);
    QFETCH(bool, cut);
    QFETCH(QString, held);

    MainWidget window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // A server's own error: its text goes to the cashier as it came.
    window.onError({ { QStringLiteral("result"), QVariant(uint(0x7F000016)) },
        { QStringLiteral("resultDescription"), description } });
    QMessageBox* box = nullptr;
    // The condition assigns box at each poll, so box is set once a message box becomes the active
    // modal widget. The loop also runs events, and onError() has to return without waiting for an
    // answer, as nothing here could give one.
    QTRY_VERIFY_WITH_TIMEOUT((box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())), 60000);
    QCOMPARE(box->windowTitle(), QStringLiteral("FS REQUEST"));
    QCOMPARE(box->textFormat(), Qt::PlainText);
    QVERIFY(box->button(QMessageBox::Ok));
    if (cut) {
        QVERIFY(box->text().endsWith(QChar(0x2026)));
        // At most 600 units of the text and the one ellipsis character.
        QVERIFY(box->text().size() <= 601);
        // No half of a character left before the mark.
        const QString shown = box->text().chopped(1);
        QVERIFY(!shown.at(shown.size() - 1).isHighSurrogate());
        QCOMPARE(box->detailedText(), held);
    } else {
        QCOMPARE(box->text(), held);
    }
    // Markup shows as text: no link to click, no picture loaded, and a box that fits a screen.
    auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    // This is the object name that QMessageBox itself gives to the label with its main text.
    QVERIFY(label);
    QCOMPARE(label->textFormat(), Qt::PlainText);
    QVERIFY(!(label->textInteractionFlags() & Qt::LinksAccessibleByMouse));
    // 600 units of seven-unit lines would still be about 85 lines, so the height is checked apart
    // from the length.
    QVERIFY2(box->sizeHint().height() < 800, qPrintable(QString::number(box->sizeHint().height())));
    box->accept();
}

void tst_MainWidget::tabGoesThroughTheFormInOrder_data()
{
    QTest::addColumn<QStringList>("order"); // the fields Tab goes through, one after the other

    // The protocol, added to the form in C++, right after the port.
    QTest::newRow("address, port, protocol, cashier") << QStringList { QStringLiteral("cbHost"),
        QStringLiteral("cbPort"), QStringLiteral("cbScheme"), QStringLiteral("cbCashier") };
    // "Запомнить пароль" under the credentials, before the register's fields.
    QTest::newRow("password, client id, remember the password, serial")
        << QStringList { QStringLiteral("lePassword"), QStringLiteral("leClientId"),
               QStringLiteral("cbRememberPassword"), QStringLiteral("leSerial") };
}

void tst_MainWidget::tabGoesThroughTheFormInOrder()
{
    QFETCH(QStringList, order);

    MainWidget window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    auto* form = window.findChild<QWidget*>(QStringLiteral("frameConfig"));
    QList<QWidget*> fields;
    for (const QString& name : order) {
        fields << form->findChild<QWidget*>(name);
        QVERIFY2(fields.last(), qPrintable(name));
    }

    // Forward and back the same way.
    fields.first()->setFocus();
    QTRY_VERIFY(fields.first()->hasFocus());
    for (int i = 1; i < fields.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY2(fields.at(i)->hasFocus(), qPrintable(order.at(i)));
    }
    for (int i = fields.size() - 2; i >= 0; --i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        QVERIFY2(fields.at(i)->hasFocus(), qPrintable(order.at(i)));
    }
}

// Supplies main() with a QApplication. The moc output is included after it because the Q_OBJECT
// class is defined in this source and not in a header.
QTEST_MAIN(tst_MainWidget)
#include "tst_mainwidget.moc"
