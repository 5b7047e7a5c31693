#pragma once

#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "docexporter.h"
#include "findbar.h"

class DocVisualizer;
class PageFeed;
class PrintJob;
class QLabel;
class QPrinter;
class QProgressBar;
class QTimer;
class QToolButton;
class QComboBox;
class QEvent;
class QTextCursor;
class QTextDocument;

namespace Ui {
class DocViewWidget;
}

// The document page: shows a fetched fiscal document and, for a sales or expense receipt, offers
// to make its return receipt. The page can be printed, saved as PDF, copied as text and searched.
class DocViewWidget : public QWidget {
    Q_OBJECT
public:
    // The paper the page is printed on.
    using Paper = DocExporter::Paper;

    explicit DocViewWidget(QWidget* parent = nullptr);
    ~DocViewWidget() override;

    Paper paper() const;
    void setPaper(Paper paper);
    // The page as shown, QR code included, on the chosen paper. False when the file cannot be
    // written; an existing file of that name is then left as it was.
    bool saveAsPdf(const QString& path);
    // The same from the event loop, its progress shown; pageWorkFinished() says how it ended, and
    // a box tells the user of a failure.
    void startSavingPdf(const QString& path);
    // The page as plain text: one printed row a line, its cells in order, a blank apart.
    QString pageText();
    // "ФД-<number>.pdf" in the user's documents folder.
    QString proposedPdfPath() const;
    // The body of the shown receipt while it offers a return; empty otherwise.
    QVariantMap returnableReceipt() const { return receiptData; }
    // Off while a request is in flight, so that a return cannot go out twice.
    void setReturnEnabled(bool enabled);
    // A long page arrives in pieces from the event loop; these say whether all of it is in the
    // browser and put the rest in at once (for printing, searching, saving the whole page).
    bool isPageComplete() const;
    // Whether rows are being brought in or a print or PDF goes on, with its progress shown.
    bool isBusy() const;
    // A document of more top-level properties than this (a receipt of thousands of items) is
    // rendered on a thread of the pool, and its page comes from the event loop (docShown()).
    static constexpr int RenderApartFrom = 2000;

signals:
    void makeReturn(QVariantMap document);
    // The document given to showDoc() is on the page (its first screen at least).
    void docShown();
    // The whole page is in the browser's document.
    void pageCompleted();
    // A print or PDF started from the page has ended (false: it failed).
    void pageWorkFinished(bool ok);

public slots:
    void showDoc(const QVariantMap& doc);
    void prepareReturn();
    void print();
    void askAndSaveAsPdf();
    void copyAsText();
    void showFindBar();
    void hideFindBar();
    void findNext();
    void findPrevious();
    void completePage();
    // Stops bringing rows in and any print or PDF under way.
    void cancelPageWork();

protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setPage(const QString& html);
    // The page's parts of a document, once rendered.
    struct Rendered;
    static Rendered render(DocVisualizer* renderer, const QVariantMap& doc);
    void showRendered(const Rendered& rendered);
    FindBar::Seek seekOnPage(const QString& text, bool backward, int from, QTextCursor* match);
    void setUpTools();
    void showPageMenu(const QPoint& pos);
    void selectWholePage();
    bool copySelectedRows();
    void stopWaitingForPage();
    QTextDocument* wholePage();
    DocExporter exporter();
    QString pdfTitle() const;
    QWidget* progressRow();
    void showProgress(const QString& text, int done, int total);
    void hideProgress();
    void startJob(PrintJob* job, const QString& what, const std::function<void(bool)>& done);
    void printRows(std::unique_ptr<QPrinter> printer);
    // Runs then once the rows' texts are read (at once when they are).
    void whenTextsReady(std::function<void()> then);
    // Runs what waits for the rows' texts, if they are read.
    void textsRead();

    Ui::DocViewWidget* ui;
    DocVisualizer* visualizer;
    PageFeed* feed;
    // The body of the shown receipt while it qualifies for a return, empty otherwise.
    QVariantMap receiptData;
    // The fiscal document number of the page shown, for the PDF's name.
    QString docNumber;
    // The PDF saved last from this page, named under it; empty once other work or a document came.
    QString savedFile;
    QComboBox* paperBox = nullptr;
    FindBar* findBar = nullptr;
    QWidget* progressBox = nullptr;
    QLabel* progressLabel = nullptr;
    QProgressBar* progressBar = nullptr;
    QToolButton* progressCancel = nullptr;
    PrintJob* job = nullptr;
    bool waitingFind = false;
    bool selectAllWanted = false;
    QTimer* textsTimer = nullptr;
    std::vector<std::function<void()>> textsWaiters;
    // The documents shown, counted: a rendering that comes after a later one was asked for is
    // dropped.
    int docsAsked = 0;
    bool rendering = false;
};
