#pragma once

#include <QString>

#include <functional>

class QMessageBox;
class QWidget;

// Message boxes that never run an event loop of their own: each is opened window-modal and
// answers through a callback once the user has closed it, so no code in progress below the
// caller can have objects pulled from under it while the box is up.
namespace Boxes {

// A warning with one Ok button and no default button; the text is shown as plain text, cut to
// a readable length with the whole text under the box's details. onClosed runs when it closes.
QMessageBox* warn(
    QWidget* parent, const QString& title, const QString& text, std::function<void()> onClosed = {});

// The same with the information icon.
QMessageBox* inform(QWidget* parent, const QString& title, const QString& text);

// A Yes/No question with "Нет" as the default button; onYes runs only for "Да".
QMessageBox* ask(QWidget* parent, const QString& title, const QString& text, std::function<void()> onYes);

// The longest text a box shows before it is cut (the rest goes to the details), in characters
// and in lines.
constexpr int MaxShownText = 600;
constexpr int MaxShownLines = 12;

} // namespace Boxes
