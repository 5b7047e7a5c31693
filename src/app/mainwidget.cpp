#include "mainwidget.h"
#include "windowfit.h"
#include "ui_mainwidget.h"

#include "auxkitcore.h"
#include "boxes.h"
#include "errorwording.h"
#include "fiscaltags.h"
#include "fsoperation.h"
#include "httpsaccessmanager.h"
#include "journaldownloader.h"
#include "journalpage.h"
#include "journalstore.h"
#include "operationdispatcher.h"
#include "pvconfig.h"
#include "returnflow.h"
#include "registerpoller.h"
#include "registerrecord.h"
#include "registersmodel.h"
#include "registerspage.h"
#include "settingstlstrust.h"
#include "warningsbanner.h"

#include <QAbstractScrollArea>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QHeaderView>
#include <QScrollBar>
#include <QCoreApplication>
#include <QEvent>
#include <QHideEvent>
#include <QShowEvent>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageBox>
#include <QBoxLayout>
#include <QPushButton>
#include <QTableView>
#include <QSet>
#include <QStringList>
#include <QTableView>

#include <algorithm>

namespace {

using namespace Fiscal;

QVariantMap propertyOf(const QVariantMap& body, int tag)
{
    const QVariantList props = body.value(QStringLiteral("fiscprops")).toList();
    for (const QVariant& p : props) {
        const QVariantMap prop = p.toMap();
        if (tagOf(prop) == tag)
            return prop;
    }
    return {};
}

QString valueOf(const QVariantMap& body, int tag)
{
    return propertyOf(body, tag).value(QStringLiteral("value")).toString().trimmed();
}

// A reply that says all went well may still hold no document ("document" missing or empty):
// an empty page would pass for one.
bool hasDocument(const QVariantMap& doc)
{
    return doc.contains(QStringLiteral("data")) || doc.contains(QStringLiteral("fiscprops"));
}

// The register a request is for, as the close question names it beside its operation; its server
// where it names no register.
QString registerOf(const FsRequest& req)
{
    const QString name = req.registerName();
    return name.isEmpty() ? ErrorWording::serverOf(req) : name;
}

} // namespace

MainWidget::MainWidget(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::MainWidget)
    , client(new HttpsAccessManager(this))
    , dispatcher(new OperationDispatcher(client, this, this))
{
    ui->setupUi(this);
    applyTitle();
    // The pins the user accepts below (askToTrust) go to the settings file; the client reads them there.
    client->setTrust(std::make_shared<SettingsTlsTrust>());
    if (const int deadline = PvConfig().requestDeadline(); deadline > 0)
        client->setDeadline(deadline * 1000);

    // Every operation of the form runs through the dispatcher, which asks, builds and sends it
    // with the one client; every result goes to its page.
    dispatcher->setForm(ui->frameConfig);
    connect(client, SIGNAL(success()), ui->frameConfig, SLOT(onSuccessConnection()));
    connect(client, SIGNAL(statusLoaded(QVariantMap)), this, SLOT(onStatusLoaded(QVariantMap)));
    connect(client, SIGNAL(docLoaded(QVariantMap)), this, SLOT(onDocLoaded(QVariantMap)));
    connect(client, SIGNAL(receiptLoaded(QVariantMap)), this, SLOT(onReceiptLoaded(QVariantMap)));
    // The whole outcome rather than error(QVariantMap): it says which request failed.
    connect(dispatcher, &OperationDispatcher::finished, this, &MainWidget::onOutcome);
    // A return goes to the form only once it is known to be for the form's register and the
    // user has confirmed it.
    connect(ui->pageDocView, &DocViewWidget::makeReturn, this, &MainWidget::confirmReturn);

    // One request at a time, visibly, and cancellable.
    connect(client, &HttpsAccessManager::pendingChanged, this, &MainWidget::onPendingChanged);
    // What a run of many registers holds back goes first: what is cancelled in flight must not
    // free a line for the next of them.
    connect(ui->frameConfig, &ConfigFrame::cancelRequested, this, [this] {
        dispatcher->cancelQueued();
        client->abortAll();
    });

    setUpRegisters();
    setUpJournal();
    setUpReturns();

    ui->stackedWidget->setCurrentIndex(0);
    // Where the user left the window; nothing saved, or nothing usable, opens it large enough for
    // the form and the pages. Either way no larger than the screen it opens on, nor its minimum size.
    const bool restored = restoreGeometry(PvConfig().windowGeometry());
    // The first size once the form and the pages are polished and filled in, as they are shown.
    firstStart = !restored;
    WindowFit::toScreen(this, restored);
}

MainWidget::~MainWidget()
{
    // The client and the pages go after this object is no longer a window: nothing they say
    // while going may reach its slots.
    for (QObject* child : findChildren<QObject*>())
        disconnect(child, nullptr, this, nullptr);
    // The page, the download and the returns go before the store they use.
    delete returnFlow;
    delete journalPage;
    delete journalDownloader;
    delete journal;
    delete ui;
}

QSize MainWidget::firstSize() const
{
    ensurePolished();
    // The form: its fields whole, not scrolled (they scroll only where the screen is short).
    int height = sizeHint().height();
    const auto* fieldsArea = findChild<QAbstractScrollArea*>(QStringLiteral("saFields"));
    const auto* fields = findChild<QWidget*>(QStringLiteral("wFields"));
    if (fieldsArea && fields)
        height += std::max(0, fields->sizeHint().height() - fieldsArea->sizeHint().height());
    // The pages: the journal's table with every column in view, no scrolling sideways.
    int pages = ui->stackedWidget->sizeHint().width();
    if (journalPage) {
        const QTableView* table = journalPage->table();
        const int columns = table->horizontalHeader()->length() + 2 * table->frameWidth()
            + table->verticalScrollBar()->sizeHint().width()
            + (table->verticalHeader()->isVisible() ? table->verticalHeader()->sizeHint().width() : 0);
        pages = std::max(pages,
            journalPage->sizeHint().width() - table->sizeHint().width()
                + std::max(columns, table->sizeHint().width()));
    }
    // The form takes a quarter of the width (its stretch beside the pages' three) or what it needs.
    const QMargins margins = layout()->contentsMargins();
    const int around = margins.left() + margins.right() + layout()->spacing();
    const int form = ui->frameConfig->sizeHint().width();
    const int width = std::max(form + pages, (pages * 4 + 2) / 3) + around;
    return QSize(width, height).expandedTo(minimumSize());
}

void MainWidget::setUpJournal()
{
    journal = new JournalStore();
    // A journal that cannot be opened, or that had to be started anew, is said under the form and
    // on its page; the rest of the program works on.
    if (!journal->open())
        ui->frameConfig->showNotice(journal->lastError());
    else if (!journal->notice().isEmpty())
        ui->frameConfig->showNotice(journal->notice());
    journalClient = new HttpsAccessManager(this);
    journalClient->setTrust(std::make_shared<SettingsTlsTrust>());
    if (const int deadline = PvConfig().requestDeadline(); deadline > 0)
        journalClient->setDeadline(deadline * 1000);
    journalDownloader = new JournalDownloader(journal, journalClient);
    // [JOURNAL] inflight: requests a download keeps in flight.
    bool ok = false;
    const int inFlight
        = PvConfig().value(QStringLiteral("JOURNAL"), QStringLiteral("inflight")).toString().toInt(&ok);
    journalDownloader->setInFlight(ok ? inFlight : JournalDownloader::DefaultInFlight);
    journalPage = new JournalPage(
        journal, journalDownloader, [this] { return ui->frameConfig->request(); }, ui->stackedWidget);
    ui->stackedWidget->addWidget(journalPage);

    pbJournal = new QPushButton(tr("Журнал"), ui->frameConfig);
    pbJournal->setObjectName(QStringLiteral("pbJournal"));
    pbJournal->setShortcut(Qt::Key_F7);
    pbJournal->setToolTip(
        tr("Сохранённые документы: поиск без номера ФД, загрузка, итоги смен, экспорт (F7)"));
    addPageButton(pbJournal);
    connect(pbJournal, &QPushButton::clicked, this, &MainWidget::showJournalPage);
    // A document from the journal is shown as one fetched: the page offers all it has for it.
    connect(journalPage, &JournalPage::openDocument, this, &MainWidget::showDocument);
    // A QR text names a document the journal lacks: fetched from the form's register.
    connect(journalPage, &JournalPage::fetchDocument, this, [this](int number) {
        qrFetched = number;
        FsRequest req = JournalDownloader::documentRequest(ui->frameConfig->request(), number);
        client->getReceiptForReturn(req);
    });
}

void MainWidget::showJournalPage()
{
    pageUnderError.clear();
    journalPage->refresh();
    ui->stackedWidget->setCurrentWidget(journalPage);
    journalPage->table()->setFocus(Qt::ShortcutFocusReason);
}

void MainWidget::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        ui->retranslateUi(this);
        applyTitle();
    }
}

void MainWidget::showEvent(QShowEvent* event)
{
    if (firstStart && !event->spontaneous()) {
        firstStart = false;
        // The layouts shown for the first time: their sizes as they are about to be drawn.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        resize(firstSize());
        WindowFit::toScreen(this, false);
    }
    QWidget::showEvent(event);
}

void MainWidget::hideEvent(QHideEvent* event)
{
    // Closed or hidden by the program, not minimised: the size and place to come back to.
    if (!event->spontaneous())
        PvConfig().setWindowGeometry(saveGeometry());
    QWidget::hideEvent(event);
}

void MainWidget::closeEvent(QCloseEvent* event)
{
    if (client->pendingCount() == 0 || closeConfirmed) {
        QWidget::closeEvent(event);
        return;
    }
    event->ignore();
    // Each pending request by its operation; by its register too once they are not all for one.
    const QList<FsRequest> pending = client->pendingRequests();
    QSet<QString> registers;
    for (const FsRequest& req : pending)
        registers.insert(ErrorWording::serverOf(req) + QLatin1Char('\n') + registerOf(req));
    QStringList names;
    bool changesRegister = false;
    for (const FsRequest& req : pending) {
        const FsOperation& operation = FsOperation::of(req.operation());
        changesRegister = changesRegister || operation.changesRegister();
        QString name = operation.words(req);
        if (registers.size() > 1)
            name += QStringLiteral(" (%1)").arg(registerOf(req));
        if (!names.contains(name))
            names << name;
    }
    if (names.isEmpty())
        names << FsOperation::of(FsOperation::Unspecified).words();
    QString text = tr("Ещё выполняется: %1. Закрыть программу, не дождавшись ответа сервера?")
                       .arg(names.join(QStringLiteral(", ")));
    if (changesRegister)
        text += QStringLiteral("\n\n")
            + tr(
                "Операция могла быть уже выполнена. После нового запуска проверьте статус кассы или получите "
                "документ, прежде чем повторять её.");
    Boxes::ask(this, tr("Выход"), text, [this] {
        closeConfirmed = true;
        dispatcher->cancelQueued();
        client->abortAll();
        close();
    });
}

void MainWidget::applyTitle()
{
    const auxkit::AppVersion version
        = auxkit::AppVersionManager::getVersions().value(QCoreApplication::applicationName());
    QString title = tr("Утилиты для фискального сервера [%1]").arg(version.version());
    // On the task bar too: how many registers need attention.
    if (registersPage && registersPage->needingAttention() > 0)
        title += QStringLiteral(" — ") + registersPage->summaryText();
    setWindowTitle(title);
}

// The buttons that open the pages made in C++ share one row under the form, so that each page
// costs the form no height of its own.
void MainWidget::addPageButton(QPushButton* button)
{
    if (!pageButtons) {
        auto* box = qobject_cast<QBoxLayout*>(ui->frameConfig->layout());
        if (!box)
            return;
        pageButtons = new QHBoxLayout;
        box->addLayout(pageButtons);
    }
    pageButtons->addWidget(button);
}

void MainWidget::setUpRegisters()
{
    registersPage = new RegistersPage(ui->stackedWidget);
    ui->stackedWidget->addWidget(registersPage);
    // Polls go out with their own client, under the same certificate pins as the form's requests.
    registersPage->poller()->setTrust(std::make_shared<SettingsTlsTrust>());

    warningsBanner = new WarningsBanner(ui->pageStatus);
    ui->pageStatus->insertAtTop(warningsBanner);

    pbRegisters = new QPushButton(tr("Кассы"), ui->frameConfig);
    pbRegisters->setObjectName(QStringLiteral("pbRegisters"));
    pbRegisters->setShortcut(Qt::Key_F6);
    pbRegisters->setToolTip(tr("Все кассы и их сроки: смена, ФН, документы для ОФД (F6)"));
    addPageButton(pbRegisters);
    connect(pbRegisters, &QPushButton::clicked, this, &MainWidget::showRegistersPage);

    connect(registersPage, &RegistersPage::statusWarnings, warningsBanner, &WarningsBanner::setWarnings);
    // The same words at the top of a status saved from the page.
    connect(registersPage, &RegistersPage::statusWarnings, this,
        [this] { ui->pageStatus->setWarnings(warningsBanner->texts()); });
    connect(registersPage, &RegistersPage::attentionChanged, this, &MainWidget::applyTitle);
    // A row opened: its register into the form and its last answer on the status page, no request.
    connect(registersPage, &RegistersPage::openRequested, this, [this](FsRequest req, QVariantMap status) {
        ui->frameConfig->showRegister(req);
        if (status.isEmpty())
            return;
        pageUnderError.clear();
        ui->pageStatus->setStatus(status);
        // Read when the row's last poll ended, unless that poll failed and the answer is older.
        const RegistersModel::Row* row = registersPage->model()->rowOf(RegisterRecord::of(req).key());
        ui->pageStatus->setSource(
            ErrorWording::serverOf(req), registerOf(req), row && !row->failed ? row->polledAt : QDateTime());
        ui->stackedWidget->setCurrentWidget(ui->pageStatus);
    });
    // The page's evening close and morning open run through the dispatcher: its question, one
    // request at a time per server, the busy line and the cancel of the form.
    connect(registersPage, &RegistersPage::operationRequested, this,
        [this](FsOperation::Kind kind, QList<FsRequest> registers, QString title, QString text) {
            dispatcher->run(kind, registers, {}, OperationDispatcher::Question { title, text });
        });
    connect(dispatcher, &OperationDispatcher::started, registersPage, &RegistersPage::runStarted);
    connect(dispatcher, &OperationDispatcher::declined, registersPage, &RegistersPage::runDeclined);
    connect(registersPage, &RegistersPage::runFinished, ui->frameConfig, &ConfigFrame::showNotice);
    // A server polled without a password: its server and cashier into the form, the cursor in the
    // password field; the status the user then asks keeps the password for the polls.
    connect(registersPage, &RegistersPage::passwordRequested, this, [this](FsRequest req) {
        ui->frameConfig->showRegister(req);
        if (auto* password = ui->frameConfig->findChild<QLineEdit*>(QStringLiteral("lePassword"))) {
            password->setFocus(Qt::OtherFocusReason);
            password->selectAll();
        }
    });
    registersPage->startPolling();
}

void MainWidget::showRegistersPage()
{
    pageUnderError.clear();
    ui->stackedWidget->setCurrentWidget(registersPage);
    registersPage->table()->setFocus(Qt::ShortcutFocusReason);
}

void MainWidget::onPendingChanged(int count)
{
    const bool busy = count > 0;
    ui->frameConfig->setBusy(busy);
    ui->pageDocView->setReturnEnabled(!busy);
    if (busy)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

void MainWidget::onStatusLoaded(QVariantMap status)
{
    // A run of the registers page's: its rows show it (onOutcome hands it there).
    if (registersPage->isRunning())
        return;
    pageUnderError.clear();
    ui->stackedWidget->setCurrentWidget(ui->pageStatus);
    ui->pageStatus->setStatus(status);
}

void MainWidget::onError(QVariantMap err)
{
    // A record without its request: worded without the operation and the server.
    onFailure(FsError(FsRequest(), err));
}

void MainWidget::onFailure(FsError failure)
{
    // The client has logged the error already; here the user is told.
    const QVariantMap err = failure.record();
    const ErrorWording::Words words = ErrorWording::of(failure);
    if (failure.code() == RequestCanceledError) {
        // The user asked for it: no box, a line under the form.
        ui->frameConfig->showNotice(words.joined());
        return;
    }
    // A certificate the user's word can make trusted: the server's own one seen the first time, or
    // one that is not the one accepted before (a replaced certificate, or an impostor's).
    const QString tlsProblem = err.value(QStringLiteral("tlsProblem")).toString();
    if (err.value(QStringLiteral("tlsAcceptable")).toBool()
        && (tlsProblem == HttpsAccessManager::TlsUntrusted || tlsProblem == HttpsAccessManager::TlsChanged)) {
        askToTrust(err);
        return;
    }
    // The page is blanked while the box is up, and comes back once the last box is closed.
    if (!errorBox && ui->stackedWidget->currentWidget() != ui->pageEmpty)
        pageUnderError = ui->stackedWidget->currentWidget();
    ui->stackedWidget->setCurrentWidget(ui->pageEmpty);
    pendingErrors.append(words.joined());
    if (!errorBox)
        showNextError();
}

void MainWidget::askToTrust(const QVariantMap& err)
{
    // A server with a certificate of its own: only the user can tell it is the right one, by its
    // fingerprint. The outcome came here from the event loop, after the reply was done with, and
    // the box runs no event loop of its own, so nothing of the request is in progress below.
    const QString server = err.value(QStringLiteral("tlsServer")).toString();
    QString fingerprint = err.value(QStringLiteral("tlsFingerprint")).toString();
    const QByteArray digest = QByteArray::fromHex(fingerprint.remove(QLatin1Char(':')).toLatin1());
    // "Нет" is the default and the escape button: Enter or Esc never trusts anything.
    const bool changed = err.value(QStringLiteral("tlsProblem")).toString() == HttpsAccessManager::TlsChanged;
    QString text = err.value(QStringLiteral("resultDescription")).toString();
    if (changed)
        text += tr("\n\nДоверять новому сертификату вместо принятого раньше? Отвечайте «Да», только если "
                   "администратор сервера подтвердил, что сертификат сменён, и назвал этот отпечаток. Тогда "
                   "повторите операцию; прежний сертификат программа больше не примет.");
    else
        text += tr("\n\nДоверять этому сертификату? Отвечайте «Да», только если отпечаток совпадает с тем, "
                   "что назвал администратор сервера. Тогда повторите операцию; если потом сервер предъявит "
                   "другой сертификат, программа откажется с ним работать.");
    if (err.contains(QStringLiteral("tlsNamedFor")))
        text += tr("\nСертификат выдан на другое имя: если администратор не подтвердил именно это, "
                   "отвечайте «Нет».");
    Boxes::ask(this, tr("Сертификат сервера"), text,
        [server, digest] { PvConfig().setTrustedFingerprint(server, digest); });
}

void MainWidget::showNextError()
{
    if (pendingErrors.isEmpty()) {
        if (pageUnderError && ui->stackedWidget->currentWidget() == ui->pageEmpty)
            ui->stackedWidget->setCurrentWidget(pageUnderError);
        pageUnderError.clear();
        return;
    }
    // Opened, not run: no event loop of the box's own runs inside this slot, so nothing that
    // called it can lose its objects while the user reads.
    errorBox = Boxes::warn(this, tr("FS REQUEST"), pendingErrors.takeFirst(), [this] {
        errorBox.clear();
        showNextError();
    });
}

void MainWidget::onDocLoaded(QVariantMap doc)
{
    onReceiptLoaded(doc);
}

void MainWidget::onReceiptLoaded(QVariantMap doc)
{
    if (registersPage->isRunning())
        return;
    // Told by onResult(), which knows the request; the page stays as it was.
    if (!hasDocument(doc))
        return;
    // Fetched for a QR text: shown only if it is the receipt the text names; the journal page
    // says what does not match.
    if (qrFetched > 0
        && doc.value(QStringLiteral("data")).toMap().value(QStringLiteral("docNumber")).toInt()
            == qrFetched) {
        qrFetched = 0;
        if (!journalPage->checkFetched(doc).isEmpty()) {
            ui->stackedWidget->setCurrentWidget(journalPage);
            return;
        }
    }
    showDocument(doc);
}

// The page takes the focus from the number box or the journal: its keys (Ctrl+F, Ctrl+C, the
// arrows) then act on the document at once.
void MainWidget::showDocument(const QVariantMap& doc)
{
    pageUnderError.clear();
    ui->stackedWidget->setCurrentWidget(ui->pageDocView);
    ui->pageDocView->showDoc(doc);
    ui->pageDocView->setFocus(Qt::OtherFocusReason);
}

void MainWidget::onOutcome(FsOutcome outcome)
{
    // The registers page's run: its row tells the result, no box and no page of its own; the
    // documents it made are kept all the same.
    if (registersPage->takeOutcome(outcome)) {
        if (!outcome.failed() && outcome.operation() != FsOperation::Status)
            keepInJournal(outcome);
        return;
    }
    if (outcome.failed())
        onFailure(outcome.error());
    else if (!outcome.jsonOnly())
        onResult(outcome);
}

void MainWidget::onResult(FsOutcome outcome)
{
    const QVariantMap result = outcome.result();
    // The password has just worked there: the registers page's polls of that server may use it.
    RegisterPoller::keepTyped(outcome.request());
    keepInJournal(outcome);
    if (outcome.operation() == FsOperation::Status) {
        warningsBanner->setWarnings(registersPage->takeStatus(outcome.request(), result));
        ui->pageStatus->setSource(ErrorWording::serverOf(outcome.request()), registerOf(outcome.request()),
            QDateTime::currentDateTime());
        ui->pageStatus->setWarnings(warningsBanner->texts());
    } else if (outcome.operation() == FsOperation::OpenShift)
        registersPage->takeDocument(outcome.request(), result);
    if (outcome.operation() == FsOperation::Status || result.contains(QStringLiteral("cashboxStatus"))
        || hasDocument(result))
        return;
    QVariantMap record;
    record.insert(QStringLiteral("result"), int(ResultTypeError));
    record.insert(QStringLiteral("resultDescription"), ErrorWording::noDocumentText(outcome.request()));
    onFailure(FsError(outcome.request(), record));
}

void MainWidget::keepInJournal(const FsOutcome& outcome)
{
    // Every document the program gets goes into the journal too.
    const QVariantMap result = outcome.result();
    if (outcome.operation() == FsOperation::Status || !hasDocument(result))
        return;
    // The document as the client read it once; a map only where it came without one.
    const JournalRecord record = JournalRecord::fromDocument(
        outcome.document().isNull() ? FsDocument(QJsonObject::fromVariantMap(result)) : outcome.document(),
        outcome.request().serial());
    if (record.isValid() && journal->isOpen() && !journal->add(record))
        journalPage->showMessage(journal->lastError());
}

void MainWidget::confirmReturn(QVariantMap document)
{
    const QVariantMap receipt = ui->pageDocView->returnableReceipt();
    const QString number = receipt.value(QStringLiteral("docNumber")).toString();
    const QString receiptSerial = valueOf(receipt, KktSerial);
    const QString receiptRegNumber = valueOf(receipt, RegistrationNumber);
    const FsRequest form = ui->frameConfig->request();
    const QString formSerial = form.serial().trimmed();
    const QString formRegNumber = form.regNumber().trimmed();

    // The server takes a return for whichever register the form names; it must be the one that
    // made the receipt.
    const bool otherSerial = !formSerial.isEmpty() && !receiptSerial.isEmpty() && formSerial != receiptSerial;
    const bool otherRegNumber = formSerial.isEmpty() && !formRegNumber.isEmpty()
        && !receiptRegNumber.isEmpty() && formRegNumber != receiptRegNumber;
    if (otherSerial || otherRegNumber) {
        Boxes::warn(this, tr("FS REQUEST"),
            tr("Возврат не отправлен: документ ФД № %1 пробит на кассе ЗН %2 (рег. номер %3), а в форме "
               "указана касса %4. Возврат оформляется на той кассе, которая пробила чек: укажите её в форме "
               "и повторите.")
                .arg(number, receiptSerial, receiptRegNumber, ui->frameConfig->registerName()));
        return;
    }

    // What goes back is chosen in the return dialog, after earlier returns of the receipt are known.
    returnFlow->begin(receipt,
        document.value(QStringLiteral("document")).toMap().value(QStringLiteral("sessionId")).toString(),
        form, ui->frameConfig->registerName());
}

void MainWidget::setUpReturns()
{
    // What has gone back is kept in the journal; an earlier return is checked through its download.
    returnFlow = new ReturnFlow(this, journal, journalDownloader);
    connect(returnFlow, &ReturnFlow::send, ui->frameConfig, &ConfigFrame::prepareReturnRequest);
    connect(returnFlow, &ReturnFlow::busyText, ui->frameConfig, &ConfigFrame::showNotice);
    connect(dispatcher, &OperationDispatcher::finished, returnFlow, [this](const FsOutcome& outcome) {
        if (outcome.failed())
            returnFlow->onFailure(outcome.error());
        else if (!outcome.jsonOnly())
            returnFlow->onResult(outcome);
    });
}
