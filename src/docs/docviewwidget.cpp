#include "docviewwidget.h"
#include "ui_docviewwidget.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFileDialog>
#include <QFutureInterface>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMenu>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressBar>
#include <QThreadPool>
#include <QTimer>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QtDebug>

#include <algorithm>
#include <memory>

#include "auxkitcore.h"
#include "docvisualizer.h"
#include "findbar.h"
#include "noprinter.h"
#include "pagefeed.h"
#include "printjob.h"
#include "returnreceipt.h"
#include "savefolder.h"

// The whole page only when asked for (QT_LOGGING_RULES="parvelin.page.debug=true"): one large
// document would otherwise write megabytes of log.
Q_LOGGING_CATEGORY(lcPage, "parvelin.page", QtInfoMsg)

DocViewWidget::DocViewWidget(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::DocViewWidget)
    , visualizer(new DocVisualizer(this))
{
    ui->setupUi(this);
    feed = new PageFeed(ui->textBrowser, this);
    connect(feed, &PageFeed::completed, this, &DocViewWidget::pageCompleted);
    connect(feed, &PageFeed::progress, this, [this](int in, int wanted) {
        showProgress(tr("Документ загружается: строк %1 из %2").arg(in).arg(wanted), in, wanted);
    });
    connect(visualizer, &DocVisualizer::showHtml, this, &DocViewWidget::setPage);
    ui->pbReturn->hide();
    connect(ui->pbReturn, &QPushButton::released, this, &DocViewWidget::prepareReturn);
    setUpTools();
}

void DocViewWidget::setUpTools()
{
    // A row of tools above the page, and the find bar between them and the page, hidden until
    // asked for.
    auto* tools = new QHBoxLayout;
    tools->setObjectName(QStringLiteral("toolsLayout"));
    const auto addButton = [this, tools](const char* name, const QString& text, const QString& tip) {
        auto* button = new QToolButton(this);
        button->setObjectName(QLatin1String(name));
        button->setText(text);
        button->setToolTip(tip);
        tools->addWidget(button);
        return button;
    };
    connect(addButton("tbPrint", tr("Печать…"), tr("Напечатать документ (Ctrl+P)")), &QToolButton::clicked,
        this, &DocViewWidget::print);
    connect(addButton("tbPdf", tr("PDF…"), tr("Сохранить документ в файл PDF")), &QToolButton::clicked, this,
        &DocViewWidget::askAndSaveAsPdf);
    connect(addButton("tbCopy", tr("Копировать"), tr("Скопировать весь документ как текст")),
        &QToolButton::clicked, this, &DocViewWidget::copyAsText);
    connect(addButton("tbFind", tr("Найти…"), tr("Найти текст в документе (Ctrl+F)")), &QToolButton::clicked,
        this, &DocViewWidget::showFindBar);
    paperBox = new QComboBox(this);
    paperBox->setObjectName(QStringLiteral("cbPaper"));
    paperBox->addItem(tr("A4"), int(Paper::A4));
    paperBox->addItem(tr("Лента 80 мм"), int(Paper::Roll80));
    paperBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    paperBox->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    paperBox->setToolTip(tr("Бумага для печати и PDF: лист A4 или чековая лента шириной 80 мм"));
    tools->addWidget(paperBox);
    tools->addStretch(1);

    findBar = new FindBar(ui->textBrowser, this);
    // A match is looked for on the whole page, rows not yet laid out or not yet in included: the
    // rows' texts say where it is, and the rows up to it are got ready first.
    findBar->setSeeker([this](const QString& text, bool backward, int from, QTextCursor* match) {
        return seekOnPage(text, backward, from, match);
    });
    connect(feed, &PageFeed::broughtIn, this, [this] {
        hideProgress();
        if (selectAllWanted) {
            selectAllWanted = false;
            ui->textBrowser->selectAll();
        }
        if (waitingFind) {
            waitingFind = false;
            findBar->findAgain();
        }
    });

    ui->verticalLayout->insertLayout(0, tools);
    ui->verticalLayout->insertWidget(1, findBar);
    // Progress at the foot of the page, under the form, where it moves nothing above it.
    ui->verticalLayout->addWidget(progressRow());

    // Wherever the focus is in the window (the number box that fetched the document, a field of
    // the form) while the page is shown: a hidden page's shortcuts do not fire.
    const auto addShortcut = [this](const QKeySequence& keys, void (DocViewWidget::*slot)()) {
        auto* action = new QAction(this);
        action->setShortcut(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, slot);
        addAction(action);
    };
    addShortcut(QKeySequence::Print, &DocViewWidget::print);
    addShortcut(QKeySequence::Find, &DocViewWidget::showFindBar);

    // The page given the focus is its document, for the keys that read and select it.
    setFocusProxy(ui->textBrowser);
    ui->textBrowser->installEventFilter(this);
    ui->textBrowser->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui->textBrowser, &QWidget::customContextMenuRequested, this, &DocViewWidget::showPageMenu);
}

// What takes longer than a moment (rows brought in, a long print) shows how far it is, with a way
// to stop it; hidden otherwise.
QWidget* DocViewWidget::progressRow()
{
    progressBox = new QWidget(this);
    progressBox->setObjectName(QStringLiteral("pageProgress"));
    auto* row = new QHBoxLayout(progressBox);
    row->setContentsMargins(0, 0, 0, 0);
    progressLabel = new QLabel(progressBox);
    progressLabel->setTextFormat(Qt::PlainText);
    progressLabel->setObjectName(QStringLiteral("lPageProgress"));
    // The name of a file just saved is a link to its folder.
    progressLabel->setTextFormat(Qt::RichText);
    progressLabel->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    connect(progressLabel, &QLabel::linkActivated, this,
        [](const QString& link) { QDesktopServices::openUrl(QUrl(link)); });
    progressBar = new QProgressBar(progressBox);
    progressBar->setObjectName(QStringLiteral("pbPageProgress"));
    progressBar->setTextVisible(false);
    progressCancel = new QToolButton(progressBox);
    progressCancel->setObjectName(QStringLiteral("tbPageCancel"));
    progressCancel->setText(tr("Отмена"));
    progressCancel->setToolTip(tr("Остановить"));
    connect(progressCancel, &QToolButton::clicked, this, &DocViewWidget::cancelPageWork);
    row->addWidget(progressLabel);
    row->addWidget(progressBar, 1);
    row->addWidget(progressCancel);
    progressBox->hide();
    return progressBox;
}

void DocViewWidget::showProgress(const QString& text, int done, int total)
{
    progressLabel->setText(text.toHtmlEscaped());
    progressLabel->setToolTip(QString());
    progressBar->show();
    progressCancel->show();
    // Nothing to count (total 0): the bar only says that work goes on.
    progressBar->setRange(0, std::max(0, total));
    progressBar->setValue(std::min(done, std::max(0, total)));
    progressCancel->setEnabled(true);
    progressBox->show();
}

void DocViewWidget::hideProgress()
{
    if (rendering || job || feed->isBringing() || !textsWaiters.empty())
        return;
    if (savedFile.isEmpty()) {
        progressBox->hide();
        return;
    }
    // Where the last PDF went, until the page shows another document or starts other work.
    const QFileInfo file(savedFile);
    progressLabel->setText(
        tr("PDF сохранён: %1")
            .arg(QStringLiteral("<a href=\"%1\">%2</a>")
                     .arg(QUrl::fromLocalFile(file.absolutePath()).toString(QUrl::FullyEncoded),
                         file.fileName().toHtmlEscaped())));
    progressLabel->setToolTip(tr("Открыть папку %1").arg(QDir::toNativeSeparators(file.absolutePath())));
    progressBar->hide();
    progressCancel->hide();
    progressBox->show();
}

// What waited for the rows' texts goes on, once they are read (the page's timer may not have
// noticed yet).
void DocViewWidget::textsRead()
{
    if (textsWaiters.empty() || rendering || !feed->rows().textsReady())
        return;
    textsTimer->stop();
    const std::vector<std::function<void()>> waiting = std::move(textsWaiters);
    textsWaiters.clear();
    hideProgress();
    for (const auto& then : waiting)
        then();
}

bool DocViewWidget::isBusy() const
{
    return rendering || job || feed->isBringing() || !textsWaiters.empty();
}

void DocViewWidget::whenTextsReady(std::function<void()> then)
{
    // A document still being rendered has its rows once it is on the page.
    if (!rendering && feed->rows().textsReady()) {
        textsRead();
        return then();
    }
    textsWaiters.push_back(std::move(then));
    if (!textsTimer) {
        textsTimer = new QTimer(this);
        textsTimer->setInterval(10);
        connect(textsTimer, &QTimer::timeout, this, &DocViewWidget::textsRead);
    }
    showProgress(tr("Документ читается…"), 0, 0);
    textsTimer->start();
}

void DocViewWidget::cancelPageWork()
{
    if (job) {
        job->cancel();
        job->deleteLater();
        job = nullptr;
        feed->setHeld(false);
    }
    feed->stopBringing();
    stopWaitingForPage();
}

// What waits for the page (a search, select all, the rows' texts) waits no longer.
void DocViewWidget::stopWaitingForPage()
{
    waitingFind = false;
    selectAllWanted = false;
    findBar->stopWaiting();
    textsWaiters.clear();
    if (textsTimer)
        textsTimer->stop();
    hideProgress();
}

namespace {

// Where the first match of needle lies in the blocks of doc between first and last (positions,
// both in), starting at from or after (backward: before from), as a search of the page finds it:
// in one block, in any case, a no-break space read as a blank; -1 when none. (A position, not a
// cursor: a cursor made at a position lays the document out up to there.)
int findInRange(QTextDocument* doc, const QString& needle, bool backward, int from, int first, int last)
{
    const auto shown = [](const QTextBlock& block) {
        QString text = block.text();
        text.replace(QChar(QChar::Nbsp), QLatin1Char(' '));
        return text;
    };
    if (backward) {
        const int latest = std::min(from - 1, last); // where a match may start at the latest
        for (QTextBlock block = doc->findBlock(std::max(latest, 0));
             block.isValid() && latest >= first && block.position() + block.length() > first;
             block = block.previous()) {
            const QString text = shown(block);
            const int limit = std::min(latest - block.position(), text.size() - 1);
            if (limit < 0)
                continue;
            const int at = text.lastIndexOf(needle, limit, Qt::CaseInsensitive);
            if (at >= 0 && block.position() + at >= first)
                return block.position() + at;
        }
        return -1;
    }
    const int earliest = std::max(from, first);
    for (QTextBlock block = doc->findBlock(earliest); block.isValid() && block.position() <= last;
         block = block.next()) {
        const int at
            = shown(block).indexOf(needle, std::max(0, earliest - block.position()), Qt::CaseInsensitive);
        if (at >= 0 && block.position() + at + needle.size() <= last + 1)
            return block.position() + at;
    }
    return -1;
}

} // namespace

FindBar::Seek DocViewWidget::seekOnPage(const QString& text, bool backward, int from, QTextCursor* match)
{
    // A document still being rendered is searched once it is on the page.
    if (rendering && !text.isEmpty()) {
        waitingFind = true;
        return FindBar::Seek::Later;
    }
    const PageRows& rows = feed->rows();
    if (!feed->mapsRows() || text.isEmpty())
        return FindBar::Seek::Unhandled;
    // A search of another text (typed on) drops the rows brought in for the one before.
    if (waitingFind) {
        waitingFind = false;
        feed->stopBringing();
        hideProgress();
    }
    // The rows' texts still being read: the search waits for them, then goes on. Read, they end
    // the wait of a search typed before, which this one replaces.
    textsRead();
    if (!rows.textsReady()) {
        waitingFind = true;
        whenTextsReady([this] {
            if (waitingFind) {
                waitingFind = false;
                findBar->findAgain();
            }
        });
        return FindBar::Seek::Later;
    }
    QString needle = text;
    needle.replace(QChar(QChar::Nbsp), QLatin1Char(' '));
    QTextDocument* doc = ui->textBrowser->document();
    from = std::clamp(from, 0, std::max(0, doc->characterCount() - 1));
    const int size = rows.size();
    const int at = feed->rowAt(from);
    // The rest of the row the search starts in, then the rows whose texts hold the text.
    bool own = at >= 0 && at < size;
    int row = at;
    if (!own)
        row = backward ? rows.find(needle, std::min(at, size), true) : rows.find(needle, std::max(at + 1, 0));
    while (row >= 0 && row < size) {
        int first = 0;
        int last = 0;
        if (!feed->rowSpan(row, &first, &last)) {
            // Not in the document yet: it comes, laid out, and the search goes on then.
            waitingFind = true;
            feed->bringIn(row);
            return FindBar::Seek::Later;
        }
        const int start = own ? from : (backward ? last + 1 : first);
        const int found = findInRange(doc, needle, backward, start, first, last);
        if (found >= 0) {
            if (!feed->isRowReady(row)) {
                waitingFind = true;
                feed->bringIn(row);
                return FindBar::Seek::Later;
            }
            *match = QTextCursor(doc);
            match->setPosition(found);
            match->setPosition(found + needle.size(), QTextCursor::KeepAnchor);
            return FindBar::Seek::Found;
        }
        own = false;
        row = backward ? rows.find(needle, row, true) : rows.find(needle, row + 1);
    }
    return FindBar::Seek::None;
}

DocViewWidget::~DocViewWidget()
{
    delete ui;
}

struct DocViewWidget::Rendered {
    QString page;
    QString docNumber;
    ReturnReceipt::Offer offer;
};

DocViewWidget::Rendered DocViewWidget::render(DocVisualizer* renderer, const QVariantMap& doc)
{
    Rendered rendered;
    rendered.page = renderer->parse(doc);
    const QVariantMap body = doc.value(QStringLiteral("data")).toMap();
    rendered.docNumber = body.value(QStringLiteral("docNumber")).toString();
    qWarning().noquote() << "document" << rendered.docNumber << "type"
                         << body.value(QStringLiteral("docType")).toString() << "page of"
                         << rendered.page.size() << "characters";
    qCDebug(lcPage, "%s", qUtf8Printable(rendered.page));
    rendered.offer = ReturnReceipt::offerFor(doc);
    return rendered;
}

void DocViewWidget::showDoc(const QVariantMap& doc)
{
    // A print of the page before goes on: it has the rows it needs. A copy or search waiting for
    // the texts of the page before does not.
    savedFile.clear();
    stopWaitingForPage();
    receiptData.clear();
    const int asked = ++docsAsked;
    const int properties
        = doc.value(QStringLiteral("data")).toMap().value(QStringLiteral("fiscprops")).toList().size();
    if (properties <= RenderApartFrom) {
        rendering = false;
        // The renderer's showHtml() puts the page in.
        showRendered(render(visualizer, doc));
        return;
    }
    // Rendering thousands of items takes a tenth of a second and more: it is done on a thread of
    // the pool, and the page before goes at once.
    rendering = true;
    feed->show(QString());
    docNumber.clear();
    ui->pbReturn->hide();
    ui->lSessionId->hide();
    ui->leSessionId->hide();
    showProgress(tr("Документ читается…"), 0, 0);
    QFutureInterface<Rendered> promise;
    promise.reportStarted();
    auto* watcher = new QFutureWatcher<Rendered>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, asked] {
        const Rendered rendered = watcher->result();
        watcher->deleteLater();
        if (asked != docsAsked)
            return;
        rendering = false;
        setPage(rendered.page);
        showRendered(rendered);
        hideProgress();
        if (waitingFind) {
            waitingFind = false;
            findBar->findAgain();
        }
    });
    watcher->setFuture(promise.future());
    QThreadPool::globalInstance()->start([promise, doc]() mutable {
        DocVisualizer renderer;
        promise.reportResult(render(&renderer, doc));
        promise.reportFinished();
    });
}

void DocViewWidget::showRendered(const Rendered& rendered)
{
    docNumber = rendered.docNumber;
    const ReturnReceipt::Offer& offer = rendered.offer;
    ui->pbReturn->setVisible(offer.returnable);
    ui->lSessionId->setVisible(offer.returnable);
    ui->leSessionId->setVisible(offer.returnable);
    if (offer.returnable) {
        receiptData = offer.receipt;
        ui->leSessionId->setText(offer.sessionId);
    }
    emit docShown();
}

void DocViewWidget::setPage(const QString& html)
{
    feed->show(html);
}

bool DocViewWidget::isPageComplete() const
{
    return !rendering && feed->isComplete();
}

void DocViewWidget::completePage()
{
    feed->complete();
}

// Print, PDF, copy and find act on the whole page, never on a part still on its way in.
QTextDocument* DocViewWidget::wholePage()
{
    feed->complete();
    return ui->textBrowser->document();
}

DocExporter DocViewWidget::exporter()
{
    return DocExporter(wholePage(), ui->textBrowser->viewport());
}

DocViewWidget::Paper DocViewWidget::paper() const
{
    return Paper(paperBox->currentData().toInt());
}

void DocViewWidget::setPaper(Paper paper)
{
    paperBox->setCurrentIndex(paperBox->findData(int(paper)));
}

QString DocViewWidget::proposedPdfPath() const
{
    return DocExporter::proposedPdfPath(docNumber);
}

// The file's name without ".pdf": the title of the PDF and the name of the print job.
QString DocViewWidget::pdfTitle() const
{
    return proposedPdfPath().section(QLatin1Char('/'), -1).chopped(4);
}

bool DocViewWidget::saveAsPdf(const QString& path)
{
    if (feed->rows().isEmpty())
        return exporter().saveAsPdf(path, paper(), pdfTitle());
    PrintJob now(
        feed->rows(), ui->textBrowser->document(), ui->textBrowser->viewport(), path, pdfTitle(), paper());
    return now.runNow();
}

// The page drawn from its rows, from the event loop; what is not on paper yet shows as progress.
void DocViewWidget::startJob(PrintJob* started, const QString& what, const std::function<void(bool)>& done)
{
    savedFile.clear();
    cancelPageWork();
    job = started;
    // The rows still arriving wait while the print goes on: its steps are the window's work then.
    feed->setHeld(true);
    connect(job, &PrintJob::progress, this, [this, what](int rows, int total) {
        showProgress(tr("%1: строк %2 из %3").arg(what).arg(rows).arg(total), rows, total);
    });
    // A whole PDF going onto the disk: no longer to be stopped, and the page's own work goes on.
    connect(job, &PrintJob::writing, this, [this, what] {
        feed->setHeld(false);
        showProgress(tr("%1: запись файла…").arg(what), 0, 0);
        progressCancel->setEnabled(false);
    });
    connect(job, &PrintJob::finished, this, [this, done](bool ok) {
        job->deleteLater();
        job = nullptr;
        feed->setHeld(false);
        hideProgress();
        emit pageWorkFinished(ok);
        done(ok);
    });
    showProgress(what, 0, job->rowCount());
    job->start();
}

void DocViewWidget::askAndSaveAsPdf()
{
    const QString path = QFileDialog::getSaveFileName(
        this, tr("Сохранить документ в PDF"), proposedPdfPath(), tr("Документ PDF (*.pdf)"));
    if (path.isEmpty())
        return;
    auxkit::SaveFolder::remember(path);
    startSavingPdf(path);
}

void DocViewWidget::startSavingPdf(const QString& path)
{
    const auto failed = [this, path](bool ok) {
        if (!ok) {
            QMessageBox::warning(this, tr("Сохранить документ в PDF"),
                tr("Не удалось записать файл %1.").arg(QDir::toNativeSeparators(path)));
            return;
        }
        savedFile = path;
        hideProgress();
    };
    if (feed->rows().isEmpty())
        return failed(saveAsPdf(path));
    startJob(new PrintJob(feed->rows(), ui->textBrowser->document(), ui->textBrowser->viewport(), path,
                 pdfTitle(), paper(), this),
        tr("Сохранение PDF"), failed);
}

void DocViewWidget::print()
{
    if (NoPrinter::offerPdfInstead(this, [this] { askAndSaveAsPdf(); }))
        return;
    auto owned = std::make_unique<QPrinter>(QPrinter::HighResolution);
    QPrinter& printer = *owned;
    printer.setDocName(pdfTitle());
    QPrintDialog dialog(&printer, this);
    dialog.setWindowTitle(tr("Печать документа"));
    // Qt's own dialog would offer to print to a file in the working folder, so its file field
    // starts where the last file went. On Windows QPrintDialog is always the system's own dialog:
    // it has no such field, and Qt offers no way to preset the folder of its print to file (the
    // system asks for the file itself when printing starts), so there it is left to the system.
    if (auto* file = dialog.findChild<QLineEdit*>(QStringLiteral("filename")))
        file->setText(proposedPdfPath());
    if (dialog.exec() != QDialog::Accepted)
        return;
    if (!printer.outputFileName().isEmpty())
        auxkit::SaveFolder::remember(printer.outputFileName());
    printRows(std::move(owned));
}

void DocViewWidget::printRows(std::unique_ptr<QPrinter> printer)
{
    const auto failed = [this](bool ok) {
        if (!ok)
            QMessageBox::warning(this, tr("Печать документа"), tr("Документ не удалось напечатать."));
    };
    if (feed->rows().isEmpty())
        return failed(exporter().render(printer.get(), paper()));
    startJob(new PrintJob(feed->rows(), ui->textBrowser->document(), ui->textBrowser->viewport(),
                 std::move(printer), paper(), this),
        tr("Печать"), failed);
}

QString DocViewWidget::pageText()
{
    // From the rows: the whole page, whether or not all of it is in the browser yet.
    if (!feed->rows().isEmpty())
        return feed->rows().text();
    return exporter().text();
}

void DocViewWidget::copyAsText()
{
    // A long page's text may still be being read: it goes on the clipboard once it is.
    whenTextsReady([this] { QApplication::clipboard()->setText(pageText()); });
}

// Qt copies a selection through a document fragment of everything selected, and its text is made
// again on paste: seconds for a long receipt selected whole. The page's rows have their texts
// already, so a selection over rows copies the rows it covers, whole; one within a row is
// Qt's to copy, a little text. False where Qt is to copy.
bool DocViewWidget::copySelectedRows()
{
    const PageRows& rows = feed->rows();
    if (!feed->mapsRows() || rows.isEmpty())
        return false;
    int from = 0;
    int to = rows.size();
    // Select all, whether its rows are laid out yet or not, is the whole page.
    if (!selectAllWanted) {
        const QTextCursor cursor = ui->textBrowser->textCursor();
        const int first = feed->rowAt(cursor.selectionStart());
        const int last = feed->rowAt(std::max(cursor.selectionEnd() - 1, cursor.selectionStart()));
        if (first == last && first >= 0 && first < rows.size())
            return false;
        from = std::max(first, 0);
        to = std::min(last, rows.size() - 1) + 1;
        // The whole page when its rows are all in the selection (the page's leftovers too).
        if (cursor.selectionStart() == 0
            && cursor.selectionEnd() >= ui->textBrowser->document()->characterCount() - 1)
            from = 0, to = rows.size();
    }
    whenTextsReady([this, from, to] {
        const PageRows& shown = feed->rows();
        QApplication::clipboard()->setText(
            from == 0 && to >= shown.size() ? shown.text() : shown.text(from, to));
    });
    return true;
}

// Selecting the whole page needs all of it laid out (Qt would lay out what is left at once, to
// draw the selection): what is left comes in first, from the event loop.
void DocViewWidget::selectWholePage()
{
    if (feed->isComplete()) {
        ui->textBrowser->selectAll();
        return;
    }
    selectAllWanted = true;
    feed->bringIn(-1);
}

void DocViewWidget::showPageMenu(const QPoint& pos)
{
    std::unique_ptr<QMenu> menu(ui->textBrowser->createStandardContextMenu(pos));
    if (auto* selectAll = menu->findChild<QAction*>(QStringLiteral("select-all"))) {
        selectAll->disconnect();
        connect(selectAll, &QAction::triggered, this, &DocViewWidget::selectWholePage);
    }
    if (auto* copy = menu->findChild<QAction*>(QStringLiteral("edit-copy"))) {
        copy->disconnect();
        copy->setEnabled(copy->isEnabled() || selectAllWanted);
        connect(copy, &QAction::triggered, this, [this] {
            if (!copySelectedRows())
                ui->textBrowser->copy();
        });
    }
    menu->addSeparator();
    menu->addAction(tr("Копировать как текст"), this, &DocViewWidget::copyAsText);
    menu->addAction(tr("Найти…"), this, &DocViewWidget::showFindBar, QKeySequence::Find);
    menu->addSeparator();
    menu->addAction(tr("Печать…"), this, &DocViewWidget::print, QKeySequence::Print);
    menu->addAction(tr("Сохранить PDF…"), this, &DocViewWidget::askAndSaveAsPdf);
    menu->exec(ui->textBrowser->viewport()->mapToGlobal(pos));
}

void DocViewWidget::showFindBar()
{
    findBar->open();
}

void DocViewWidget::hideFindBar()
{
    findBar->dismiss();
}

void DocViewWidget::findNext()
{
    findBar->findNext();
}

void DocViewWidget::findPrevious()
{
    findBar->findPrevious();
}

bool DocViewWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->textBrowser && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->matches(QKeySequence::SelectAll)) {
        selectWholePage();
        return true;
    }
    // Ctrl+C with nothing selected copies the whole page, as text; with rows selected, those rows.
    if (watched == ui->textBrowser && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
        if (!ui->textBrowser->textCursor().hasSelection() && !selectAllWanted) {
            copyAsText();
            return true;
        }
        return copySelectedRows();
    }
    return QWidget::eventFilter(watched, event);
}

void DocViewWidget::setReturnEnabled(bool enabled)
{
    ui->pbReturn->setEnabled(enabled);
}

void DocViewWidget::prepareReturn()
{
    const QVariantMap request = ReturnReceipt::request(receiptData, ui->leSessionId->text());
    qWarning() << logvariant(request);
    emit makeReturn(request);
}

void DocViewWidget::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        ui->retranslateUi(this);
}
