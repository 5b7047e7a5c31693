#pragma once

#include <QWidget>

#include <functional>

class QEvent;
class QLabel;
class QLineEdit;
class QTextBrowser;

// The bar that searches the text of one browser's page: typing refines the match in place,
// Enter and Shift+Enter go to the next and the previous match round the end of the page, Escape
// closes the bar. Hidden until opened.
class FindBar final : public QWidget {
    Q_OBJECT
public:
    explicit FindBar(QTextBrowser* browser, QWidget* parent = nullptr);

    // For a page still arriving: asked, when the part in holds no further match, whether the
    // rest does (backward: whether a match lies past the end of what is in, where the search
    // goes on round the end); if so, it brings those rows in and answers true, and the page
    // calls findAgain() once they are.
    using Further = std::function<bool(const QString& text, bool backward)>;
    void setFurther(Further further) { this->further = std::move(further); }

signals:
    // Emitted before every search, for a page still arriving to put in its rest: a match must
    // be found on the whole page. Connect directly.
    void aboutToFind();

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

    QTextBrowser* browser;
    QLineEdit* edit;
    QLabel* status;
    Further further;
    bool waiting = false;
    bool waitingBackward = false;
};
