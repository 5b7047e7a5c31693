/*
 * Drives a real main window through simulated keys and mouse clicks, and records what comes back.
 * Two records grow side by side: the client's signals, noted by slots connected in the
 * constructor, and the message boxes, found by a 20 ms timer that also answers them. Both need a
 * running event loop, which waitForResults() supplies while it waits. Neither record is cleared,
 * so counts run from construction.
 */
#include "windowdriver.h"

#include "httpsaccessmanager.h"
#include "mainwidget.h"
#include "simulatorprocess.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

WindowDriver::WindowDriver(MainWidget* window)
    : window_(window)
{
    // Boxes come up window-modal over the window; this timer finds each one and answers it as
    // a user would.
    boxTimer.setInterval(20);
    connect(&boxTimer, &QTimer::timeout, this, &WindowDriver::lookForBox);
    boxTimer.start();

    // Without a client the box timer still runs, but no result is recorded, so waiting for one
    // times out.
    HttpsAccessManager* c = client();
    if (!c)
        return;
    // Connected after the window's own connections, so each entry is made once the window has
    // dealt with the signal (for an error: once its box is up).
    const auto note = [this](const char* name) {
        // The slot keeps just the pointer to the name, which stays valid because the names are
        // string literals.
        return [this, name](const QVariantMap& map) { results_.append({ QLatin1String(name), map }); };
    };
    connect(c, &HttpsAccessManager::statusLoaded, this, note("statusLoaded"));
    connect(c, &HttpsAccessManager::docLoaded, this, note("docLoaded"));
    connect(c, &HttpsAccessManager::receiptLoaded, this, note("receiptLoaded"));
    connect(c, &HttpsAccessManager::error, this, note("error"));
    connect(c, &HttpsAccessManager::success, this, [this] {
        results_.append({ QStringLiteral("success"), QVariantMap() });
    });
}

WindowDriver::~WindowDriver() = default;

HttpsAccessManager* WindowDriver::client() const
{
    return window_ ? window_->findChild<HttpsAccessManager*>() : nullptr;
}

QStackedWidget* WindowDriver::stack() const
{
    return find<QStackedWidget>(QStringLiteral("stackedWidget"));
}

QWidget* WindowDriver::widget(const QString& name) const
{
    // "pageDocView/pbReturn": two widgets share a name, so a path picks the one inside a page.
    QWidget* w = window_;
    for (const QString& part : name.split(QLatin1Char('/'))) {
        if (!w)
            break;
        // findChild searches the whole subtree, so a part may sit at any depth below the one
        // before; a name that is not found ends the walk with null.
        w = w->findChild<QWidget*>(part);
    }
    return w;
}

QString WindowDriver::currentPage() const
{
    QStackedWidget* s = stack();
    return s && s->currentWidget() ? s->currentWidget()->objectName() : QString();
}

bool WindowDriver::type(const QString& field, const QString& text)
{
    QWidget* w = widget(field);
    if (!w)
        return false;
    // Combo boxes and spin boxes hand these keys on to their line edits.
    QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
    if (text.isEmpty())
        QTest::keyClick(w, Qt::Key_Delete);
    else
        QTest::keyClicks(w, text);
    // Success is judged by what the field shows afterwards, so a validator that drops a character
    // makes this false. For a spin box the shown text includes any prefix and suffix.
    if (auto* combo = qobject_cast<QComboBox*>(w))
        return combo->currentText() == text;
    if (auto* edit = qobject_cast<QLineEdit*>(w))
        return edit->text() == text;
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(w))
        return spin->text() == text;
    return false;
}

bool WindowDriver::fillForm(const SimulatorProcess& sim)
{
    return type(QStringLiteral("cbHost"), sim.host())
        && type(QStringLiteral("cbPort"), QString::number(sim.port()))
        && type(QStringLiteral("cbCashier"), sim.cashier())
        && type(QStringLiteral("lePassword"), sim.password())
        && type(QStringLiteral("leClientId"), sim.client()) && type(QStringLiteral("leSerial"), sim.serial());
}

bool WindowDriver::click(const QString& button)
{
    auto* b = find<QAbstractButton>(button);
    if (!b || !b->isVisible() || !b->isEnabled())
        return false;
    QTest::mouseClick(b, Qt::LeftButton);
    return true;
}

QStringList WindowDriver::signalNames() const
{
    QStringList names;
    for (const Result& r : results_)
        names << r.signal;
    return names;
}

int WindowDriver::resultCount() const
{
    int n = 0;
    for (const Result& r : results_)
        n += r.signal != QLatin1String("success");
    return n;
}

bool WindowDriver::waitForResults(int n, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // n is a total since construction, not a number of further results. A box still up also keeps
    // the loop going, because an error is recorded while its box waits for the timer to answer it.
    while ((resultCount() < n || boxIsUp()) && !deadline.hasExpired())
        QTest::qWait(10);
    return resultCount() >= n && !boxIsUp();
}

bool WindowDriver::boxIsUp() const
{
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    return box && box->isVisible();
}

void WindowDriver::lookForBox()
{
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal->isVisible() && modal->objectName() == QLatin1String("ReturnDialog")) {
        if (!leaveReturnDialog && modal != seenReturnDialog) {
            // Set before the clicks so that later ticks leave this dialog alone. The QPointer
            // turns null when the dialog is destroyed, so the next one counts as new even at the
            // same address.
            seenReturnDialog = modal;
            // It opens with nothing chosen: "Все", then "Оформить возврат…".
            if (auto* all = modal->findChild<QPushButton*>(QStringLiteral("pbReturnAll")))
                QTest::mouseClick(all, Qt::LeftButton);
            if (auto* ok = modal->findChild<QPushButton*>(QStringLiteral("pbReturnOk")))
                QTest::mouseClick(ok, Qt::LeftButton);
        }
        return;
    }
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (!box || !box->isVisible())
        return;
    // A box is described once, on the first tick that sees it; later ticks just measure how long
    // it has been up. With a delay of 0 it is answered in that same tick, after the hook has run.
    if (box != seenBox) {
        seenBox = box;
        seenFor.start();
        Box seen;
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        for (QAbstractButton* b : box->buttons())
            seen.buttons << b->text();
        seen.pageUnder = currentPage();
        seen.defaultButton = box->defaultButton() != nullptr;
        if (box->defaultButton())
            seen.defaultButtonText = box->defaultButton()->text();
        seen.details = box->detailedText();
        boxes_.append(seen);
        if (boxHook)
            boxHook(box);
    }
    if (seenFor.elapsed() < answerDelay)
        return;
    // Ok wins when there is one; otherwise a question gets the button set by setAnswer(), and a
    // box with neither is rejected so that it cannot hold up the test.
    QAbstractButton* button = box->button(QMessageBox::Ok);
    if (!button)
        button = box->button(QMessageBox::StandardButton(answer));
    if (button)
        QTest::mouseClick(button, Qt::LeftButton);
    else
        box->reject();
}
