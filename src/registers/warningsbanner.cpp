/*
 * Shows a list of warnings as a column of coloured labels in a frame. Each new list replaces the
 * former one completely: the old labels are destroyed, new ones are built in the order given, and
 * the frame is shown or hidden to suit. A copy of the list is kept, so the texts are read from it
 * and not from the labels.
 */
#include "warningsbanner.h"

#include <QLabel>
#include <QVBoxLayout>

WarningsBanner::WarningsBanner(QWidget* parent)
    : QFrame(parent)
    , rows(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("wWarnings"));
    rows->setContentsMargins(0, 0, 0, 4);
    rows->setSpacing(2);
    hide();
}

QColor WarningsBanner::colourOf(RegisterWarnings::Severity severity)
{
    switch (severity) {
    case RegisterWarnings::Severity::Critical:
        return QColor(0xf8, 0xc8, 0xc4);
    case RegisterWarnings::Severity::Warning:
        return QColor(0xfb, 0xe9, 0xa8);
    case RegisterWarnings::Severity::None:
        break;
    }
    return QColor();
}

void WarningsBanner::setWarnings(const QList<RegisterWarnings::Warning>& warnings)
{
    warnings_ = warnings;
    // takeAt() only detaches an item from the layout; the label is still a child of the frame, so
    // both it and the item have to be deleted here or old labels would stay on screen.
    while (QLayoutItem* item = rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const RegisterWarnings::Warning& w : warnings) {
        auto* label = new QLabel(this);
        // A warning names its register, whose name and serial came from a server or the user.
        label->setTextFormat(Qt::PlainText);
        label->setText(w.text);
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        const bool red = w.severity == RegisterWarnings::Severity::Critical;
        label->setObjectName(red ? QStringLiteral("lWarningCritical") : QStringLiteral("lWarning"));
        // Black on a light colour: readable in a dark theme too.
        label->setStyleSheet(
            QStringLiteral("QLabel { background: %1; color: black; padding: 4px 6px;%2 }")
                .arg(colourOf(w.severity).name(), red ? QStringLiteral(" font-weight: bold;") : QString()));
        rows->addWidget(label);
    }
    setVisible(!warnings.isEmpty());
}

QStringList WarningsBanner::texts() const
{
    QStringList out;
    for (const RegisterWarnings::Warning& w : warnings_)
        out << w.text;
    return out;
}
