#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <functional>

#include "mainwidget.h"

class HttpsAccessManager;
class QMessageBox;
class QStackedWidget;
class QWidget;
class SimulatorProcess;

// Works the real main window as a user would: types into the form's fields, releases its
// buttons, and answers every warning box that comes up. Also notes, in the order the window's
// client emits them, the results and errors that reached the window.
class WindowDriver final : public QObject {
    Q_OBJECT
public:
    // One warning box as the user saw it.
    struct Box {
        QString title;
        QString text;
        int icon = 0; // QMessageBox::Icon
        QStringList buttons; // the texts of its buttons
        QString pageUnder; // object name of the page the stack showed while it was up
        bool defaultButton = false;
        QString defaultButtonText;
        QString details; // the box's detailed text
    };

    // One signal of the client that reached the window.
    struct Result {
        QString signal; // "statusLoaded", "docLoaded", "receiptLoaded", "error" or "success"
        QVariantMap map;
    };

    explicit WindowDriver(MainWidget* window);
    ~WindowDriver() override;

    MainWidget* window() const { return window_; }
    HttpsAccessManager* client() const;
    QStackedWidget* stack() const;
    // The child of the window with that object name, or null; "parent/child" looks for the
    // child inside the named parent.
    QWidget* widget(const QString& name) const;
    template <class T> T* find(const QString& name) const { return qobject_cast<T*>(widget(name)); }
    QString currentPage() const;

    // Replaces what a field shows by the text, key by key, as a user selecting all and typing.
    // False when there is no such field.
    bool type(const QString& field, const QString& text);
    // The values the simulator printed, into the server, cashier and register fields.
    bool fillForm(const SimulatorProcess& sim);
    // A mouse click (press and release) on the push button of that name; false when there is
    // none or it cannot be seen.
    bool click(const QString& button);

    // Boxes answered so far.
    const QList<Box>& boxes() const { return boxes_; }
    // Called while a box is up, before it is answered (for a look at the screen behind it).
    void setBoxHook(std::function<void(QMessageBox*)> hook) { boxHook = std::move(hook); }
    // How a question (Yes/No) is answered: Yes unless told otherwise. A warning gets its Ok.
    void setAnswer(int standardButton) { answer = standardButton; }
    // A box is answered once it has been up this long (a user reading it).
    void setAnswerDelay(int milliseconds) { answerDelay = milliseconds; }
    bool boxIsUp() const;
    // The return dialog is left to the test when set; otherwise everything that remains is chosen
    // ("Все") and confirmed as it comes up, as a whole return.
    void setLeaveReturnDialog(bool leave) { leaveReturnDialog = leave; }

    const QList<Result>& results() const { return results_; }
    QStringList signalNames() const;
    // Result signals other than "success".
    int resultCount() const;
    // Waits until resultCount() reaches n and no box is up; false on timeout, which only guards
    // against a hang.
    bool waitForResults(int n, int timeoutMs = 120000);

private:
    void lookForBox();

    QPointer<MainWidget> window_;
    QTimer boxTimer;
    QList<Box> boxes_;
    QList<Result> results_;
    std::function<void(QMessageBox*)> boxHook;
    int answer = 0x00004000; // QMessageBox::Yes
    int answerDelay = 0;
    QPointer<QMessageBox> seenBox;
    bool leaveReturnDialog = false;
    QPointer<QWidget> seenReturnDialog;
    QElapsedTimer seenFor;
};
