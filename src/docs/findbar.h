#pragma once

#include <QWidget>

#include <functional>

class QEvent;
class QLabel;
class QLineEdit;
class QTextBrowser;
class QTextCursor;

// The bar that searches the text of one browser's page: typing refines the match in place,
// Enter and Shift+Enter go to the next and the previous match round the end of the page, Escape
// closes the bar. Hidden until opened.
class FindBar final : public QWidget {
    Q_OBJECT
public:
    explicit FindBar(QTextBrowser* browser, QWidget* parent = nullptr);

    // For a page whose document is not all laid out yet (a long page is laid out from the event
    // loop), the page looks for the text itself: from a position of its document on (backward:
    // before it), it gives the next match, says there is none, or that it will tell later (it
    // gets the match's rows ready, then calls findAgain()); Unhandled leaves the search to the
    // browser.
    enum class Seek { Found, None, Later, Unhandled };
    using Seeker = std::function<Seek(const QString& text, bool backward, int from, QTextCursor* match)>;
    void setSeeker(Seeker seeker) { this->seeker = std::move(seeker); }

public slots:
    // Shows the bar with the search text selected, ready for typing.
    void open();
    // Hides the bar and gives the focus back to the page.
    void dismiss();
    void findNext();
    void findPrevious();
    // Repeats the search that waited for rows, now that they are in.
    void findAgain();
    // The search waits no longer.
    void stopWaiting();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void find(bool backward, bool fromSelectionStart = false);
    // A search by the page's seeker from |from| on, round the end once unless |wrapped| already;
    // false when the seeker leaves it to the browser.
    bool seek(const QString& text, bool backward, int from, bool wrapped);

    QTextBrowser* browser;
    QLineEdit* edit;
    QLabel* status;
    Seeker seeker;
    // The search waiting for the page: its direction, where it looked from, and whether round the end.
    bool waiting = false;
    bool waitingBackward = false;
    int waitingFrom = 0;
    bool waitingWrapped = false;
};
