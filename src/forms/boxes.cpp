#include "boxes.h"

#include <QMessageBox>
#include <QPushButton>

#include "directioncontrols.h"

namespace Boxes {

namespace {

QMessageBox* make(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& serverText,
    QMessageBox::StandardButtons buttons)
{
    // Nor can a direction control in the server's words turn the rest of a line around.
    const QString text = auxkit::neutralizedDirectionControls(serverText);
    auto* box = new QMessageBox(icon, title, QString(), buttons, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    // Server texts land here: shown as they are, never as markup, never a link to follow; the
    // text can still be selected and copied into a support ticket.
    box->setTextFormat(Qt::PlainText);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A box as tall or as wide as the text would be: cut it to a readable size, and keep the
    // whole text under the details.
    QString shown = text.left(MaxShownText);
    int lines = 0;
    for (int i = 0; i < shown.size(); ++i) {
        if (shown.at(i) == QLatin1Char('\n') && ++lines == MaxShownLines) {
            shown.truncate(i);
            break;
        }
    }
    if (shown.size() < text.size()) {
        // Never between the two halves of a surrogate pair.
        if (!shown.isEmpty() && shown.at(shown.size() - 1).isHighSurrogate())
            shown.chop(1);
        box->setText(shown.trimmed() + QChar(0x2026));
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
    box->setDefaultButton(QMessageBox::No);
    box->setEscapeButton(QMessageBox::No);
    QObject::connect(box, &QMessageBox::finished, box, [box, onYes](int) {
        if (box->clickedButton() == box->button(QMessageBox::Yes))
            onYes();
    });
    box->open();
    return box;
}

} // namespace Boxes
