#pragma once

// Answers the modal dialogs and boxes a test brings up, the same way whatever the dialog's state.
// A dialog runs its own event loop, so the answer is given from a timer of that loop, once the
// dialog is up; what the answer does must not depend on how far the dialog has got with its own
// start (which widget has the focus, what it has filled in): a busy machine changes that order.

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

namespace DialogAnswer {

// Runs |answer| once, on the next modal dialog (or box) to be up that is not |skip|; nothing
// more once |context| is gone.
inline void onNext(QObject* context, std::function<void(QDialog*)> answer, QDialog* skip = nullptr)
{
    auto* poll = new QTimer(context);
    QPointer<QDialog> skipped(skip);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, answer, skipped, skip] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible() || (skip && dialog == skipped))
            return;
        poll->stop();
        poll->deleteLater();
        answer(dialog);
    });
    poll->start(10);
}

// Every box that comes up, for as long as the answerer lives: |answer| is called once per box.
class EveryBox final : public QObject {
public:
    explicit EveryBox(std::function<void(QMessageBox*)> answer)
        : answer(std::move(answer))
    {
        QObject::connect(&poll, &QTimer::timeout, this, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible() || box == seen)
                return;
            seen = box;
            this->answer(box);
        });
        poll.start(10);
    }

private:
    std::function<void(QMessageBox*)> answer;
    QTimer poll;
    QPointer<QMessageBox> seen;
};

// Chooses |path| in a file dialog and accepts it, as a user typing the whole path into the
// file-name box and pressing "Save" or "Open". QFileDialog::selectFile() leaves the box alone once
// it has the focus, which the dialog gives it early in its own event loop: the answer would then
// be the dialog's proposal. With |nameFilter| that filter is chosen first, as a user would.
inline void chooseFile(QFileDialog* dialog, const QString& path, const QString& nameFilter = QString())
{
    if (!nameFilter.isEmpty())
        dialog->selectNameFilter(nameFilter);
    if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        name->setText(path);
    else
        dialog->selectFile(path); // a dialog without Qt's widgets: nothing of it takes the focus
    static_cast<QDialog*>(dialog)->accept(); // QFileDialog::accept(), protected there
}

// The next file dialog to come up gets |path| (see chooseFile); any other dialog that comes first
// is rejected. |asked| is set once the file dialog has been answered.
inline void fileOnNext(
    QObject* context, const QString& path, bool* asked = nullptr, const QString& nameFilter = QString())
{
    onNext(context, [path, asked, nameFilter](QDialog* dialog) {
        auto* files = qobject_cast<QFileDialog*>(dialog);
        if (!files)
            return dialog->reject();
        if (asked)
            *asked = true;
        chooseFile(files, path, nameFilter);
    });
}

} // namespace DialogAnswer
