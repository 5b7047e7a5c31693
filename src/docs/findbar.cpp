/*
 * Searches the text of one browser and shows in a label when a search went round the end or found
 * nothing. Typing, the arrow buttons and the Enter keys all lead to find(), which asks the seeker
 * first, if one is set, and uses the browser's own search when the seeker declines. A seeker that
 * answers Later leaves the search parked in the waiting fields. From there findAgain() resumes it,
 * while stopWaiting() or a new find() drops it.
 */
#include "findbar.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTextBrowser>
#include <QTextDocument>
#include <QToolButton>

#include <limits>

FindBar::FindBar(QTextBrowser* browser, QWidget* parent)
    : QWidget(parent)
    , browser(browser)
    , edit(new QLineEdit(this))
    , status(new QLabel(this))
{
    setObjectName(QStringLiteral("findBar"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel(tr("Найти:"), this));
    edit->setObjectName(QStringLiteral("leFind"));
    // Key presses in the field reach eventFilter() before the field itself handles them.
    edit->installEventFilter(this);
    layout->addWidget(edit, 2);
    const auto addButton = [this, layout](const char* name, Qt::ArrowType arrow, const QString& tip) {
        auto* button = new QToolButton(this);
        button->setObjectName(QLatin1String(name));
        button->setArrowType(arrow);
        button->setAutoRaise(true);
        button->setToolTip(tip);
        layout->addWidget(button);
        return button;
    };
    connect(addButton("tbFindPrevious", Qt::UpArrow, tr("Предыдущее совпадение (Shift+Enter)")),
        &QToolButton::clicked, this, &FindBar::findPrevious);
    connect(addButton("tbFindNext", Qt::DownArrow, tr("Следующее совпадение (Enter)")), &QToolButton::clicked,
        this, &FindBar::findNext);
    status->setObjectName(QStringLiteral("lFindStatus"));
    // Its texts come and go; they must not widen the page, and so the window.
    status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(status, 1);
    QToolButton* close = addButton("tbFindClose", Qt::NoArrow, tr("Закрыть поиск (Esc)"));
    close->setText(QStringLiteral("✕"));
    connect(close, &QToolButton::clicked, this, &FindBar::dismiss);
    // textEdited comes only from the user's typing, not from setText(), so only typing refines the
    // match.
    connect(edit, &QLineEdit::textEdited, this, [this] { find(false, true); });
    hide();
}

void FindBar::open()
{
    show();
    edit->setFocus();
    edit->selectAll();
}

void FindBar::dismiss()
{
    hide();
    status->clear();
    browser->setFocus();
}

void FindBar::findNext()
{
    find(false);
}

void FindBar::findPrevious()
{
    find(true);
}

void FindBar::findAgain()
{
    // A call that comes after the search was dropped or replaced does nothing.
    if (!waiting)
        return;
    // Cleared before seek(), which sets it again if the seeker answers Later once more.
    waiting = false;
    const QString text = edit->text();
    if (!seeker || text.isEmpty() || !seek(text, waitingBackward, waitingFrom, waitingWrapped))
        find(waitingBackward);
}

void FindBar::stopWaiting()
{
    if (!waiting)
        return;
    waiting = false;
    status->clear();
}

void FindBar::find(bool backward, bool fromSelectionStart)
{
    waiting = false;
    const QString text = edit->text();
    status->clear();
    if (text.isEmpty()) {
        QTextCursor cursor = browser->textCursor();
        cursor.clearSelection();
        browser->setTextCursor(cursor);
        return;
    }
    const QTextCursor current = browser->textCursor();
    // With a match at 10 to 13, the next search starts at 13 so as not to find it again; a
    // backward one looks before 10.
    if (seeker) {
        // Typing refines the match in place, so the search starts where the current match does.
        const int from
            = fromSelectionStart || backward ? current.selectionStart() : current.selectionEnd();
        // Not found and Later count as handled too; only Unhandled goes on to the browser's
        // search.
        if (seek(text, backward, from, false))
            return;
    }
    // Typing refines the match in place, so the search starts where the current match does.
    if (fromSelectionStart) {
        // The browser searches on from its cursor, so the selection is collapsed to its start;
        // otherwise typing "ab" over a found "a" would skip that very place.
        QTextCursor cursor = browser->textCursor();
        cursor.setPosition(cursor.selectionStart());
        browser->setTextCursor(cursor);
    }
    const QTextDocument::FindFlags flags
        = backward ? QTextDocument::FindBackward : QTextDocument::FindFlags();
    if (browser->find(text, flags))
        return;
    // Round the end of the page, as a find bar does.
    const QTextCursor kept = browser->textCursor();
    // The second try covers the whole document, so a sole match is found again and reported as
    // reached round the end.
    QTextCursor cursor(browser->document());
    cursor.movePosition(backward ? QTextCursor::End : QTextCursor::Start);
    browser->setTextCursor(cursor);
    if (browser->find(text, flags)) {
        status->setText(backward ? tr("Продолжено с конца") : tr("Продолжено с начала"));
        return;
    }
    // The failed second try moved the cursor to one end of the page; this brings back the earlier
    // selection.
    browser->setTextCursor(kept);
    status->setText(tr("Не найдено"));
}

// Turns the seeker's answer into a selection, a status text or a parked search. After None it
// calls itself once with wrapped set, which bounds the recursion.
bool FindBar::seek(const QString& text, bool backward, int from, bool wrapped)
{
    QTextCursor match;
    switch (seeker(text, backward, from, &match)) {
    case Seek::Unhandled:
        return false;
    case Seek::Found:
        browser->setTextCursor(match);
        status->setText(!wrapped ? QString()
                : backward       ? tr("Продолжено с конца")
                                 : tr("Продолжено с начала"));
        return true;
    case Seek::Later:
        // The start and the wrapped flag are kept as they were for this pass, so that findAgain()
        // repeats the same pass and not the whole search.
        waiting = true;
        waitingBackward = backward;
        waitingFrom = from;
        waitingWrapped = wrapped;
        status->setText(tr("Поиск по документу…"));
        return true;
    case Seek::None:
        break;
    }
    if (!wrapped)
        // From the end of the page, whatever it holds by the time the search goes on.
        return seek(text, backward, backward ? std::numeric_limits<int>::max() : 0, true);
    status->setText(tr("Не найдено"));
    return true;
}

bool FindBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == edit && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Returning true keeps the key from going any further, so Enter here only searches.
            find(key->modifiers() & Qt::ShiftModifier);
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            dismiss();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
