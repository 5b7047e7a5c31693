/*
 * Shows message boxes without blocking the caller: each opens window-modal, reports its end
 * through a callback and deletes itself on closing. The three public functions share make() and
 * differ in icon, buttons and callback. A returned pointer is good only until its box closes.
 */
#include "boxes.h"

#include <QMessageBox>
#include <QPushButton>

namespace Boxes {

namespace {

QMessageBox* make(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
    QMessageBox::StandardButtons buttons)
{
    // Built with no text, so that the plain format is set before any text goes in.
    auto* box = new QMessageBox(icon, title, QString(), buttons, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    // Server texts land here: shown as they are, never as markup.
    box->setTextFormat(Qt::PlainText);
    // A long text is cut and ends in an ellipsis; the whole of it goes into the details, so
    // nothing is lost.
    if (text.size() > MaxShownText) {
        box->setText(text.left(MaxShownText).trimmed() + QChar(0x2026));
        box->setDetailedText(text);
    } else {
        box->setText(text);
    }
    return box;
}

} // namespace

QMessageBox* warn(QWidget* parent, const QString& title, const QString& text, std::function<void()> onClosed)
{
    QMessageBox* box = make(parent, QMessageBox::Warning, title, text, QMessageBox::Ok);
    box->setDefaultButton(static_cast<QPushButton*>(nullptr));
    if (onClosed)
        QObject::connect(box, &QMessageBox::finished, box, [onClosed](int) { onClosed(); });
    box->open();
    return box;
}

QMessageBox* inform(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox* box = make(parent, QMessageBox::Information, title, text, QMessageBox::Ok);
    box->open();
    return box;
}

QMessageBox* ask(QWidget* parent, const QString& title, const QString& text, std::function<void()> onYes)
{
    QMessageBox* box = make(parent, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No);
    // Enter and Escape both mean No, so agreeing takes a deliberate choice.
    box->setDefaultButton(QMessageBox::No);
    box->setEscapeButton(QMessageBox::No);
    QObject::connect(box, &QMessageBox::finished, box, [box, onYes](int) {
        // Anything but the Yes button, closing the window included, ends without a call. onYes
        // must hold a function, as it is called untested.
        if (box->clickedButton() == box->button(QMessageBox::Yes))
            onYes();
    });
    box->open();
    return box;
}

} // namespace Boxes
