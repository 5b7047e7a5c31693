/*
 * Shows the remembered registers in a sortable table, keeps it current from background polls, and
 * closes or opens shifts on many registers in one run. The store holds the list; reload() copies
 * it into the model and the poller, so a change to the store needs a reload() after it. Poll
 * answers gather in pendingPolls_ and reach the model in batches. A run goes from beginRun()
 * through an optional status check to askRun(), then runStarted() or runDeclined(), one
 * takeOutcome() per register and endRunIfDone(). The page sends no shift operation itself: it
 * emits operationRequested and tracks the replies by register key in awaiting_.
 */
#include "registerspage.h"

#include "abstracthttpsreplyhandler.h"
#include "errorwording.h"
#include "fleetsettings.h"
#include "httpsaccessmanager.h"
#include "platformtext.h"
#include "pvconfig.h"
#include "registerlist.h"
#include "registerpoller.h"
#include "registersdelegate.h"
#include "registersimportdialog.h"
#include "registersmodel.h"
#include "registerstore.h"
#include "savedfile.h"
#include "shiftopenings.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QStandardPaths>
#include <QThread>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QVBoxLayout>

#include <utility>

namespace {

// Run results and changes to the list are logged here; the calls use noquote(), so keys and
// summaries appear without quotation marks.
Q_LOGGING_CATEGORY(lcRegisters, "parvelin.registers")

const int ShiftOpenReport = 2;

// Looks a property up by its tag in a document that comes either wrapped in "data" or bare. The
// first match wins. With no match the result is an invalid QVariant, which reads as 0 through
// toInt() and as an empty string through toString(), so callers test the converted value.
QVariant propertyValue(const QVariantMap& document, int tag)
{
    const QVariantMap data = document.contains(QStringLiteral("data"))
        ? document.value(QStringLiteral("data")).toMap()
        : document;
    for (const QVariant& p : data.value(QStringLiteral("fiscprops")).toList()) {
        const QVariantMap prop = p.toMap();
        if (prop.value(QStringLiteral("tag")).toInt() == tag)
            return prop.value(QStringLiteral("value"));
    }
    return QVariant();
}

// Accepts the same two shapes as propertyValue(). A document without "docType" gives 0, which
// differs from ShiftOpenReport (2), so takeDocument() passes over it.
int docTypeOf(const QVariantMap& document)
{
    const QVariantMap data = document.contains(QStringLiteral("data"))
        ? document.value(QStringLiteral("data")).toMap()
        : document;
    return data.value(QStringLiteral("docType")).toInt();
}

} // namespace

// C++ initialises members in the order the class declares them, not in the order written here:
// settingsFile_ has to be declared before store_, which reads it, and passwordLine_ before the
// label and button that take it as parent. The body builds the widgets, then the connections, then
// loads the list; polling itself waits for startPolling().
RegistersPage::RegistersPage(QWidget* parent)
    : QWidget(parent)
    , settingsFile_(PvConfig::defaultFileName())
    , store_(std::make_unique<RegisterStore>(settingsFile_))
    , openings_(std::make_unique<ShiftOpenings>())
    , poller_(new RegisterPoller(this))
    , model_(new RegistersModel(this))
    , proxy_(new QSortFilterProxyModel(this))
    , table_(new QTableView(this))
    , summary_(new QLabel(this))
    , progress_(new QLabel(this))
    , refresh_(new QPushButton(tr("Обновить всё"), this))
    , rename_(new QPushButton(tr("Назвать…"), this))
    , remove_(new QPushButton(tr("Убрать из списка"), this))
    , runLine_(new QLabel(this))
    , add_(new QPushButton(tr("Добавить кассы…"), this))
    , export_(new QPushButton(tr("Сохранить список…"), this))
    , closeShifts_(new QPushButton(tr("Закрыть смены…"), this))
    , openShifts_(new QPushButton(tr("Открыть смены…"), this))
    , passwordLine_(new QWidget(this))
    , passwordText_(new QLabel(passwordLine_))
    , enterPassword_(new QPushButton(tr("Ввести пароль…"), passwordLine_))
{
    setObjectName(QStringLiteral("pageRegisters"));
    table_->setObjectName(QStringLiteral("tvRegisters"));
    summary_->setObjectName(QStringLiteral("lRegistersSummary"));
    progress_->setObjectName(QStringLiteral("lRegistersProgress"));
    // Registers' names and serials come from servers and from the user: shown as they read.
    summary_->setTextFormat(Qt::PlainText);
    // Plain text matters for the other labels as well: under Qt's automatic format, a name
    // containing something like "<b>" could be drawn as markup.
    progress_->setTextFormat(Qt::PlainText);
    refresh_->setObjectName(QStringLiteral("pbRefreshAll"));
    rename_->setObjectName(QStringLiteral("pbRenameRegister"));
    remove_->setObjectName(QStringLiteral("pbRemoveRegister"));
    runLine_->setObjectName(QStringLiteral("lRegistersRun"));
    add_->setObjectName(QStringLiteral("pbRegistersAdd"));
    export_->setObjectName(QStringLiteral("pbRegistersExport"));
    closeShifts_->setObjectName(QStringLiteral("pbRegistersCloseShifts"));
    openShifts_->setObjectName(QStringLiteral("pbRegistersOpenShifts"));
    closeShifts_->setToolTip(tr("Закрыть смены на выбранных кассах (если ни одна не выбрана — на всех)"));
    openShifts_->setToolTip(tr("Открыть смены на выбранных кассах (если ни одна не выбрана — на всех)"));
    add_->setToolTip(tr("Вставить или прочитать из файла список касс, по одной в строке"));
    // Never pressed by Enter: the table's Enter opens a register.
    for (QPushButton* b : { refresh_, rename_, remove_, add_, export_, closeShifts_, openShifts_ })
        b->setAutoDefault(false);
    runLine_->setTextFormat(Qt::PlainText);
    runLine_->setWordWrap(true);
    runLine_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    runLine_->hide();
    passwordLine_->setObjectName(QStringLiteral("wRegistersNoPassword"));
    passwordText_->setObjectName(QStringLiteral("lRegistersNoPassword"));
    enterPassword_->setObjectName(QStringLiteral("pbRegistersEnterPassword"));
    enterPassword_->setAutoDefault(false);
    enterPassword_->setToolTip(tr("Сервер и кассир — в форму; введите пароль и запросите статус кассы"));
    passwordText_->setTextFormat(Qt::PlainText);
    passwordText_->setWordWrap(true);
    {
        auto* row = new QHBoxLayout(passwordLine_);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(passwordText_, 1);
        row->addWidget(enterPassword_);
    }
    passwordLine_->hide();

    auto* title = new QLabel(tr("Кассы"), this);
    QFont bold = title->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    title->setFont(bold);
    QFont summaryFont = summary_->font();
    summaryFont.setBold(true);
    summary_->setFont(summaryFont);

    // The summary takes the spare width, so progress and the refresh button stay at the right edge
    // however long the summary gets.
    auto* top = new QHBoxLayout;
    top->addWidget(title);
    top->addSpacing(12);
    top->addWidget(summary_, 1);
    top->addWidget(progress_);
    top->addWidget(refresh_);
    // What is done to many registers at once, in a row of its own under the title.
    auto* actions = new QHBoxLayout;
    actions->addWidget(closeShifts_);
    actions->addWidget(openShifts_);
    actions->addStretch(1);
    actions->addWidget(add_);
    actions->addWidget(export_);

    // The table sees the proxy, not the model, so its row numbers are sorted positions and differ
    // from those of model_. Code that starts from the table reads KeyRole and looks the row up by
    // key instead of passing a row number on.
    proxy_->setSourceModel(model_);
    // Sorting compares the values given under SortRole, not the displayed texts, where for
    // instance "10" would come before "9".
    proxy_->setSortRole(RegistersModel::SortRole);
    // Rows move to their new places as answers change them, so a row number must not be kept
    // across a model update; a key can be.
    proxy_->setDynamicSortFilter(true);
    table_->setModel(proxy_);
    table_->setItemDelegate(new RegistersDelegate(table_));
    table_->setSortingEnabled(true);
    // The page starts ordered by State with the largest sort key on top; a click on a header
    // changes the order.
    table_->sortByColumn(RegistersModel::State, Qt::DescendingOrder);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Several at once for the evening's close (Ctrl, Shift, Ctrl+A).
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setWordWrap(false);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    // Fitted to what the rows show (fitColumns); a column measures the rows on screen, so that
    // ten thousand cost what a screenful does.
    table_->horizontalHeader()->setResizeContentsPrecision(0);
    // The signal's index is dropped: openCurrent() goes by the table's current row.
    connect(table_, &QAbstractItemView::activated, this, &RegistersPage::openCurrent);

    // Both shortcuts belong to the table and have widget context, so F2 and Delete act when the
    // table itself has the focus. With a wider context, Delete pressed elsewhere in the window
    // could take a register off the list.
    auto* renameAction = new QAction(this);
    renameAction->setShortcut(Qt::Key_F2);
    renameAction->setShortcutContext(Qt::WidgetShortcut);
    connect(renameAction, &QAction::triggered, this, &RegistersPage::renameCurrent);
    table_->addAction(renameAction);
    auto* removeAction = new QAction(this);
    removeAction->setShortcut(QKeySequence::Delete);
    removeAction->setShortcutContext(Qt::WidgetShortcut);
    connect(removeAction, &QAction::triggered, this, &RegistersPage::removeCurrent);
    table_->addAction(removeAction);

    auto* hint = new QLabel(tr("Enter — открыть в форме, F2 — назвать"), this);
    hint->setEnabled(false);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(hint, 1);
    bottom->addWidget(rename_);
    bottom->addWidget(remove_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(top);
    layout->addLayout(actions);
    layout->addWidget(passwordLine_);
    layout->addWidget(runLine_);
    layout->addWidget(table_, 1);
    layout->addLayout(bottom);

    connect(refresh_, &QPushButton::clicked, this, &RegistersPage::refreshAll);
    connect(rename_, &QPushButton::clicked, this, &RegistersPage::renameCurrent);
    connect(remove_, &QPushButton::clicked, this, &RegistersPage::removeCurrent);
    connect(add_, &QPushButton::clicked, this, &RegistersPage::addRegisters);
    connect(export_, &QPushButton::clicked, this, &RegistersPage::exportRegisters);
    connect(closeShifts_, &QPushButton::clicked, this, &RegistersPage::closeShifts);
    connect(openShifts_, &QPushButton::clicked, this, &RegistersPage::openShifts);

    // What is handed over is a function that takes a record and returns its credentials, the same
    // one requestOf() calls for a run. It is set before reload() gives the poller its registers.
    poller_->setCredentials(RegisterPoller::savedCredentials());
    poller_->setOpenings(openings_.get());
    // Slots of one signal run in the order they were connected. flushPolls() must therefore stay
    // connected to roundFinished ahead of the lambda that fits the columns; the other way round,
    // the widths would be measured before the round's last answers are in the rows.
    connect(poller_, &RegisterPoller::polled, this, &RegistersPage::onPolled);
    // A round's last answers go in with it, so that a finished round is in the table.
    connect(poller_, &RegisterPoller::roundFinished, this, &RegistersPage::flushPolls);
    // The first round after the list changed fits the columns to what the rows then show.
    connect(poller_, &RegisterPoller::roundFinished, this, [this] {
        if (std::exchange(fitPending_, false))
            fitColumns();
    });
    // Each change of the table lays it out and paints it again, which for a hundred rows takes
    // longer than an answer on a near server: answers go in a few times a second.
    flushTimer_.setSingleShot(true);
    flushTimer_.setInterval(150);
    connect(&flushTimer_, &QTimer::timeout, this, &RegistersPage::flushPolls);
    connect(poller_, &RegisterPoller::progress, this, &RegistersPage::showProgress);
    connect(poller_, &RegisterPoller::openingFound, this, &RegistersPage::onOpeningFound);
    connect(poller_, &RegisterPoller::missingPasswordsChanged, this, &RegistersPage::showMissingPasswords);
    connect(enterPassword_, &QPushButton::clicked, this, &RegistersPage::askForPassword);

    // The limits and the interval are in place before the first rows are made; refreshAll() reads
    // them again later.
    const PvConfig config;
    model_->setThresholds(FleetSettings::thresholds(config));
    poller_->setInterval(FleetSettings::pollSeconds(config) * 1000);
    // Last, because reload() touches the buttons, labels and table built above. An
    // attentionChanged emitted from here reaches no outside listener, since nobody can have
    // connected yet; the owner reads count() and needingAttention() for the starting values.
    reload();
}

// Defined here and not in the class because unique_ptr needs RegisterStore and ShiftOpenings as
// complete types where it deletes them, and this file includes both.
RegistersPage::~RegistersPage() = default;

int RegistersPage::count() const
{
    return model_->rowCount();
}

int RegistersPage::needingAttention() const
{
    return model_->needingAttention();
}

// Builds the sentence with Russian number agreement: the singular goes with numbers ending in 1
// but not in 11. So 21 and 101 take the singular, while 11 and 111 take the plural. The noun
// agrees with the total and the verb with the number needing attention: 1 of 21 gives "1 из 21
// кассы требует внимания". An empty list gives an empty string.
QString RegistersPage::summaryText() const
{
    const int total = count();
    if (total == 0)
        return QString();
    const int needing = needingAttention();
    const QString registers = total % 10 == 1 && total % 100 != 11 ? tr("кассы") : tr("касс");
    if (needing == 0)
        return tr("Все %1 %2 в порядке")
            .arg(total)
            .arg(total % 10 == 1 && total % 100 != 11 ? tr("касса") : registers);
    const QString verb = needing % 10 == 1 && needing % 100 != 11 ? tr("требует") : tr("требуют");
    return tr("%1 из %2 %3 %4 внимания").arg(needing).arg(total).arg(registers, verb);
}

void RegistersPage::startPolling()
{
    poller_->start();
}

// Brings everything in line with the store after the list has changed. Pointers got from rowOf()
// or rowAt() should not be used across this call, because the model rebuilds its rows.
void RegistersPage::reload()
{
    const QList<RegisterRecord> records = store_->list();
    model_->setRegisters(records);
    poller_->setRegisters(records);
    // Rows that kept an answer get their shift's opening looked up again. Rows without an answer
    // are passed over, as there is no shift number to look up.
    for (const RegisterRecord& r : records) {
        if (const RegistersModel::Row* row = model_->rowOf(r.key()); row && !row->status.isEmpty())
            model_->setOpened(r.key(), openedFor(r.key(), row->status));
    }
    const bool empty = records.isEmpty();
    refresh_->setEnabled(!empty);
    rename_->setEnabled(!empty);
    remove_->setEnabled(!empty);
    export_->setEnabled(!empty);
    updateButtons();
    // With registers listed, the progress text is left alone until the poller next reports;
    // showProgress() ignores a total of 0, so this hint is not overwritten by an empty round.
    if (empty)
        progress_->setText(tr("Касс пока нет: запросите в форме статус кассы или добавьте их списком кнопкой "
                              "«Добавить кассы…»"));
    // Fitted at once for what the rows show now, and once more when the next round ends, because
    // new rows have no answers to measure yet.
    fitColumns();
    fitPending_ = true;
    updateSummary();
}

// Fits each column to its contents, then caps the two that carry long texts. The cap is 42 average
// characters but at least 280 pixels: at 6 pixels a character 42 gives 252, so 280 applies; at 8
// pixels it gives 336.
void RegistersPage::fitColumns()
{
    for (int c = 0; c < RegistersModel::ColumnCount; ++c)
        table_->resizeColumnToContents(c);
    // A long warning reads in full in its tooltip; the column stays within a readable width.
    const int widest = qMax(280, table_->fontMetrics().averageCharWidth() * 42);
    for (int c : { int(RegistersModel::State), int(RegistersModel::Operation) }) {
        if (table_->columnWidth(c) > widest)
            table_->setColumnWidth(c, widest);
    }
}

// The line follows the poller's list of servers it has no password for, and disappears when that
// list becomes empty. One entry is named in a full sentence; several are joined into one, each
// with its cashier.
void RegistersPage::showMissingPasswords()
{
    const QList<RegisterPoller::MissingPassword> missing = poller_->missingPasswords();
    passwordLine_->setVisible(!missing.isEmpty());
    if (missing.isEmpty())
        return;
    // Once for the page, not in every row of those servers.
    if (missing.size() == 1) {
        passwordText_->setText(tr("Пароль кассира %1 для сервера %2 не известен: кассы этого сервера не "
                                  "опрашиваются. Введите его в форме — он будет использован до конца работы "
                                  "программы.")
                                   .arg(missing.first().cashier, missing.first().server));
        return;
    }
    QStringList servers;
    for (const RegisterPoller::MissingPassword& m : missing)
        servers << tr("%1 (кассир %2)").arg(m.server, m.cashier);
    passwordText_->setText(
        tr("Пароли кассиров не известны для серверов %1: их кассы не опрашиваются. Введите "
           "пароль в форме — он будет использован до конца работы программы.")
            .arg(servers.join(QStringLiteral(", "))));
}

// Deals with the first missing password and leaves the others for later presses. The request it
// emits carries cashier and client but no password, which the user then types in the form.
void RegistersPage::askForPassword()
{
    const QList<RegisterPoller::MissingPassword> missing = poller_->missingPasswords();
    if (missing.isEmpty())
        return;
    const RegisterPoller::MissingPassword& m = missing.first();
    // One of that server's registers, so that a status from the form goes where it is needed.
    for (int i = 0; i < model_->rowCount(); ++i) {
        const RegisterRecord& r = model_->rowAt(i).record;
        // Server, cashier and client all have to match: the same server can be listed with another
        // cashier, whose password would not help here. If no row matches, nothing is emitted.
        if (r.server() != m.server || r.cashier != m.cashier || r.client != m.client)
            continue;
        FsAuth auth;
        auth.setCashier(r.cashier);
        auth.setClient(r.client);
        emit passwordRequested(r.request(FsOperation::Status, auth));
        return;
    }
}

// During a run the operation texts are what changes, so this one column is measured and the widths
// of the others, perhaps set by hand, stay. The cap is the one used in fitColumns().
void RegistersPage::fitOperationColumn()
{
    table_->resizeColumnToContents(RegistersModel::Operation);
    const int widest = qMax(280, table_->fontMetrics().averageCharWidth() * 42);
    if (table_->columnWidth(RegistersModel::Operation) > widest)
        table_->setColumnWidth(RegistersModel::Operation, widest);
}

// Call it after anything that changes the number of rows or whether a run is going on; the two
// shift buttons are not refreshed in any other place.
void RegistersPage::updateButtons()
{
    const bool any = model_->rowCount() > 0;
    closeShifts_->setEnabled(any && !isRunning());
    openShifts_->setEnabled(any && !isRunning());
}

void RegistersPage::refreshAll()
{
    // Thresholds and the interval as the settings file says now.
    const PvConfig config;
    model_->setThresholds(FleetSettings::thresholds(config));
    poller_->setInterval(FleetSettings::pollSeconds(config) * 1000);
    poller_->pollAll();
}

// Finds when the open shift began by the shift number in the answer. The result is an invalid
// date-time for a closed shift, and also for an answer without "cashboxStatus", because a missing
// value reads as false.
QDateTime RegistersPage::openedFor(const QString& key, const QVariantMap& status) const
{
    const QVariantMap s = status.value(QStringLiteral("cashboxStatus")).toMap();
    // Only an open shift has an opening that matters.
    if (!s.value(QStringLiteral("cycleOpened")).toBool())
        return QDateTime();
    return openings_->openedAt(key, s.value(QStringLiteral("cycleNumber")).toInt());
}

// Starts the timer when it is idle but does not restart a running one. With answers arriving every
// 50 ms, the table is still updated after 150 ms; restarting the timer each time would put the
// update off until the answers stopped.
void RegistersPage::onPolled(const RegisterPoll& poll)
{
    pendingPolls_.append(poll);
    if (!flushTimer_.isActive())
        flushTimer_.start();
}

// Runs from the timer and also directly at the end of a round, hence the stop(): otherwise the
// timer could fire again for answers already shown.
void RegistersPage::flushPolls()
{
    flushTimer_.stop();
    if (pendingPolls_.isEmpty())
        return;
    // The list is emptied before the signals below go out, so a listener that causes another flush
    // does not apply the same answers twice.
    const QList<RegisterPoll> polls = std::exchange(pendingPolls_, {});
    bool shown = false;
    QHash<QString, QDateTime> opened;
    for (const RegisterPoll& poll : polls) {
        // A failed poll brings no answer to take a shift number from, so it gets no entry in
        // |opened|.
        if (poll.ok)
            opened.insert(poll.key(), openedFor(poll.key(), poll.status));
        shown = shown || poll.key() == statusKey_;
    }
    model_->takePolls(polls, opened);
    // One signal per batch, sent after the model has the answers, so that the form receives the
    // new warnings even if its register was polled twice in the batch.
    if (shown)
        emit statusWarnings(warningsOf(statusKey_));
    updateSummary();
}

// Skips the batching used for answers and goes straight to the row. The form's warnings and the
// summary are refreshed afterwards, since warnings may depend on how long the shift has been open.
void RegistersPage::onOpeningFound(const QString& key, int shift, const QDateTime& opened)
{
    Q_UNUSED(shift)
    model_->setOpened(key, opened);
    if (key == statusKey_)
        emit statusWarnings(warningsOf(key));
    updateSummary();
}

// Keeps the refresh button disabled while a round is going on: at 3 of 10 it is off, at 10 of 10
// it comes back and the text gains the time the round ended.
void RegistersPage::showProgress(int done, int total)
{
    if (total == 0)
        return;
    progress_->setText(done < total
            ? tr("опрошено %1 из %2").arg(done).arg(total)
            : tr("опрошено %1 из %2 в %3")
                  .arg(done)
                  .arg(total)
                  .arg(QDateTime::currentDateTime().toString(QStringLiteral("HH:mm"))));
    refresh_->setEnabled(done >= total);
}

// Call it after each change that can alter rows or their warnings. The label is rewritten each
// time, but attentionChanged goes out when one of the two numbers differs from the last one told,
// so listeners are not woken by every batch of answers.
void RegistersPage::updateSummary()
{
    summary_->setText(summaryText());
    const int needing = needingAttention();
    const int total = count();
    if (needing != lastNeeding_ || total != lastTotal_) {
        lastNeeding_ = needing;
        lastTotal_ = total;
        emit attentionChanged(needing, total);
    }
}

// Returns a copy, empty for a register not listed, so the result stays valid when the rows are
// rebuilt.
QList<RegisterWarnings::Warning> RegistersPage::warningsOf(const QString& key) const
{
    const RegistersModel::Row* row = model_->rowOf(key);
    return row ? row->warnings : QList<RegisterWarnings::Warning>();
}

// Takes an answer the form got, adds the register to the list if it is new, and returns its
// warnings. It also makes this register the one whose later changes are told through
// statusWarnings.
QList<RegisterWarnings::Warning> RegistersPage::takeStatus(const FsRequest& req, const QVariantMap& status)
{
    const RegisterRecord record = RegisterRecord::of(req);
    statusKey_ = record.key();
    // Without a valid register there is no row to fill: the warnings come from the answer alone,
    // with default limits, and nothing is stored. statusKey_ has already moved on, so polls of the
    // previously shown register no longer signal the form.
    if (!record.isValid())
        return RegisterWarnings::of(
            status, QDateTime(), QDateTime::currentDateTimeUtc(), RegisterWarnings::Thresholds());
    if (const RegistersModel::Row* row = model_->rowOf(statusKey_)) {
        // Known: brought up to date where the cashier or the scheme changed, its name kept.
        RegisterRecord named = record;
        named.name = row->record.name;
        named.zone = row->record.zone;
        // The name and zone are copied from the row before comparing because the request does not
        // decide them. Otherwise each status of a named register would look like a change and
        // cause a write and a reload.
        if (named != row->record) {
            store_->remember(record);
            reload();
        }
    } else {
        store_->remember(record);
        qCInfo(lcRegisters).noquote() << "remembered register" << statusKey_;
        reload();
    }
    // Comes after the reload() above, because the answer needs the row of a newly added register
    // to exist. The row pointer from before is not used again.
    model_->takeStatus(statusKey_, status, QDateTime::currentDateTimeUtc(), openedFor(statusKey_, status));
    updateSummary();
    return warningsOf(statusKey_);
}

// Learns a shift's opening from the printed opening report, so the poller need not search for it.
// Other operations and other document types are ignored, and so is a report whose shift number is
// not positive or whose time cannot be read.
void RegistersPage::takeDocument(const FsRequest& req, const QVariantMap& document)
{
    if (req.operation() != FsOperation::OpenShift || docTypeOf(document) != ShiftOpenReport)
        return;
    const int shift = propertyValue(document, 1038).toInt();
    const QDateTime opened = RegisterWarnings::readRegisterTime(propertyValue(document, 1012).toString());
    if (shift <= 0 || !opened.isValid())
        return;
    const QString key = RegisterRecord::of(req).key();
    // Kept by key and shift number, which is how openedFor() asks for it after later answers; the
    // model gets it directly so that the row is right before the next poll.
    openings_->keep(key, shift, opened);
    model_->setOpened(key, opened);
    updateSummary();
}

QString RegistersPage::currentKey() const
{
    const QModelIndex index = table_->currentIndex();
    return index.isValid() ? index.data(RegistersModel::KeyRole).toString() : QString();
}

// Opens the current row in the form with its last good answer, which may be empty.
void RegistersPage::openCurrent()
{
    const RegistersModel::Row* row = model_->rowOf(currentKey());
    if (!row)
        return;
    FsAuth auth;
    auth.setCashier(row->record.cashier);
    auth.setClient(row->record.client);
    FsRequest req = row->record.request(FsOperation::Status, auth);
    // The form follows this register's warnings from now on only if there is an answer to show;
    // with none, statusKey_ keeps its earlier value.
    if (!row->status.isEmpty()) {
        statusKey_ = row->record.key();
        emit statusWarnings(row->warnings);
    }
    emit openRequested(req, row->status);
}

void RegistersPage::renameCurrent()
{
    const QString key = currentKey();
    const RegistersModel::Row* row = model_->rowOf(key);
    if (!row)
        return;
    auto* dialog = new QInputDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("dlgRenameRegister"));
    dialog->setWindowTitle(tr("Название кассы"));
    dialog->setLabelText(tr("Название кассы %1 (например, «Касса 2, у входа»); пустое — без названия:")
                             .arg(row->record.key()));
    dialog->setTextValue(row->record.name);
    // The dialog does not block, so polls may re-sort the table while it is open. The key is
    // captured by value for that reason: the name goes to the register the dialog was opened for,
    // not to whatever row is current by then. Names are cut to 200 characters.
    connect(dialog, &QInputDialog::textValueSelected, this, [this, key](const QString& name) {
        if (store_->rename(key, name.left(200)))
            reload();
    });
    dialog->open();
}

// Acts on the current row alone, even when several are selected, and asks nothing first. If the
// store refuses, the table stays as it is.
void RegistersPage::removeCurrent()
{
    const QString key = currentKey();
    if (key.isEmpty() || !store_->remove(key))
        return;
    qCInfo(lcRegisters).noquote() << "register removed from the list" << key;
    reload();
}

void RegistersPage::addRegisters()
{
    auto* dialog = new RegistersImportDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, dialog] {
        QList<RegisterRecord> records = dialog->registers();
        // The client id as the form keeps it for that cashier.
        const QList<FsAuth> known = PvConfig().authList();
        // The first saved entry with the same cashier supplies the client id; a record whose
        // cashier is not saved keeps what it came with.
        for (RegisterRecord& r : records) {
            for (const FsAuth& auth : known) {
                if (auth.cashier() == r.cashier) {
                    r.client = auth.client();
                    break;
                }
            }
        }
        // Counted before writing, so that the number added can be had by subtraction. With 120
        // before, 50 records given and 165 after, 45 were added and 5 were there already.
        const int before = store_->count();
        // Written off the window's thread, by a store of its own over the same file: thousands of
        // records take a moment to encode. The page's store reads the lines it added afterwards.
        add_->setEnabled(false);
        runLine_->setText(tr("Добавляются кассы: %1…").arg(records.size()));
        runLine_->show();
        // The flag is shared by the thread and the lambda below, so it outlives whichever ends
        // first. The thread writes it and the lambda reads it after finished, so the two do not
        // touch it at the same time.
        auto written = std::make_shared<bool>(false);
        const QString settings = settingsFile_;
        // The thread works on copies of the records and the file name and touches no member of the
        // page.
        QThread* writer = QThread::create(
            [records, settings, written] { *written = RegisterStore(settings).rememberAll(records, true); });
        connect(writer, &QThread::finished, writer, &QObject::deleteLater);
        // With the page as context, this lambda runs on the page's thread, where widgets may be
        // used, and is dropped if the page is gone by then.
        connect(writer, &QThread::finished, this, [this, records, before, written] {
            add_->setEnabled(true);
            if (!*written) {
                runLine_->setText(tr("Кассы не добавлены: не удалось записать список в файл %1.")
                                      .arg(QDir::toNativeSeparators(store_->fileName())));
                return;
            }
            const int added = store_->count() - before;
            qCInfo(lcRegisters).noquote()
                << "registers added from a list:" << added << "new of" << records.size();
            reload();
            runLine_->setText(
                tr("Добавлено касс: %1; уже были в списке: %2.").arg(added).arg(records.size() - added));
            emit registersAdded(added);
            // New rows have no answers yet, so a round is asked for at once.
            poller_->pollAll();
        });
        writer->start();
    });
    dialog->open();
}

void RegistersPage::exportRegisters()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString path = QFileDialog::getSaveFileName(this, tr("Сохранить список касс"),
        QDir(folder).filePath(
            tr("Кассы %1.csv").arg(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")))),
        tr("Текст CSV (*.csv);;Все файлы (*)"));
    if (path.isEmpty())
        return;
    // The steps are chained with &&: the first one that fails leaves its message in |error| and
    // the later ones do not run, so commit() is reached after a complete write. The same line
    // shows either the path or that message.
    QString error;
    auxkit::SavedFile file(path);
    const bool ok = file.open(&error)
        && file.write(auxkit::PlatformText::encode(RegisterList::format(store_->list())), &error)
        && file.commit(&error);
    runLine_->setText(ok ? tr("Список касс сохранён: %1").arg(QDir::toNativeSeparators(path)) : error);
    runLine_->show();
}

// Gives the keys a run is for, in the order the table shows them. With nothing selected that means
// all rows, as the buttons' tooltips say.
QStringList RegistersPage::targetKeys() const
{
    QStringList keys;
    const QModelIndexList rows = table_->selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        for (int r = 0; r < proxy_->rowCount(); ++r)
            keys << proxy_->index(r, 0).data(RegistersModel::KeyRole).toString();
        return keys;
    }
    // The selection lists rows in the order they were picked, so choosing row 5 and then row 2
    // would give 5, 2; sorting makes it 2, 5.
    QList<int> order;
    for (const QModelIndex& i : rows)
        order << i.row();
    std::sort(order.begin(), order.end());
    for (int r : qAsConst(order))
        keys << proxy_->index(r, 0).data(RegistersModel::KeyRole).toString();
    return keys;
}

void RegistersPage::closeShifts()
{
    beginRun(FsOperation::CloseShift, targetKeys());
}

void RegistersPage::openShifts()
{
    beginRun(FsOperation::OpenShift, targetKeys());
}

// Builds a register's request with its saved credentials. Returns false and leaves |req| untouched
// when the register is no longer listed or its password is not known; callers have to check.
bool RegistersPage::requestOf(const QString& key, FsOperation::Kind kind, FsRequest* req)
{
    const RegistersModel::Row* row = model_->rowOf(key);
    if (!row)
        return false;
    // Reading credentials means the settings file and deciphering: once per server and cashier
    // in a run, not once per register.
    const QString credentialsKey = row->record.server() + QLatin1Char('\n') + row->record.cashier
        + QLatin1Char('\n') + row->record.client;
    auto known = runCredentials_.find(credentialsKey);
    if (known == runCredentials_.end())
        known = runCredentials_.insert(credentialsKey, RegisterPoller::savedCredentials()(row->record));
    const FsAuth auth = known.value();
    if (auth.password().isEmpty())
        return false;
    *req = row->record.request(kind, auth);
    return true;
}

// Starts a run unless one is going on or there is nothing to run on. The previous run's lists are
// dropped, but runSummary_ keeps its text until this run ends.
void RegistersPage::beginRun(FsOperation::Kind kind, const QStringList& keys)
{
    if (isRunning() || keys.isEmpty())
        return;
    run_ = Run();
    run_.kind = kind;
    run_.keys = keys;
    runCredentials_.clear();
    // A register whose last operation may or may not have been carried out: its status first,
    // before anything is sent to it again.
    QList<FsRequest> checks;
    for (const QString& key : keys) {
        const RegistersModel::Row* row = model_->rowOf(key);
        FsRequest req;
        // Where no status request can be built for lack of a password, the row keeps Op::Unknown,
        // and askRun() then leaves that register out.
        if (row && row->op == RegistersModel::Op::Unknown && requestOf(key, FsOperation::Status, &req)) {
            awaiting_.insert(key, req);
            checks << req;
        }
    }
    if (checks.isEmpty()) {
        askRun();
        return;
    }
    // While this is set, runStarted() and runDeclined() ignore what they are told, so the status
    // requests are not taken for the start of the run itself.
    run_.checking = true;
    updateButtons();
    runLine_->setText(
        tr("Проверка касс, итог прошлой операции на которых неизвестен: %1…").arg(checks.size()));
    runLine_->show();
    emit operationRequested(FsOperation::Status, checks, QString(), QString());
}

// Sorts the run's registers into three groups, to be sent, already as asked, and not possible,
// then asks for the operation with a text naming them all. Reached directly from beginRun() or
// after the last status check.
void RegistersPage::askRun()
{
    run_.checking = false;
    const bool closing = run_.kind == FsOperation::CloseShift;
    QStringList lines;
    QList<FsRequest> requests;
    for (const QString& key : qAsConst(run_.keys)) {
        const RegistersModel::Row* row = model_->rowOf(key);
        if (!row)
            continue;
        const QString name = row->record.displayName();
        // Still unknown after the check means no status came. Sending now could repeat an
        // operation that was in fact carried out, so the register is left out and stays Unknown
        // for the next run to check.
        if (row->op == RegistersModel::Op::Unknown) {
            run_.notAsked << tr("%1 (итог прошлой операции неизвестен, статус не получен)").arg(name);
            model_->setOperation(key, RegistersModel::Op::Unknown,
                tr("Не отправлено: итог прошлой операции неизвестен и статус не получен; проверьте кассу"));
            continue;
        }
        bool known = false;
        const bool open = row->shiftOpen(&known);
        // |closing| is also the shift state a register must be in to be sent. When closing, an
        // open shift (true, true) goes on and a closed one (false, true) is skipped; when opening,
        // it is the reverse. An unknown state is not skipped: the question shows it as unknown and
        // the register decides.
        if (known && open != closing) {
            run_.skipped << name;
            run_.skippedKeys << key;
            continue;
        }
        FsRequest req;
        if (!requestOf(key, run_.kind, &req)) {
            const QString why = tr("пароль кассира %1 не известен").arg(row->record.cashier);
            run_.notAsked << tr("%1 (%2)").arg(name, why);
            model_->setOperation(key, RegistersModel::Op::Failed, tr("Не отправлено: %1").arg(why));
            continue;
        }
        QString state;
        if (!known)
            state = tr("состояние смены неизвестно");
        else if (open)
            state = row->facts.shiftOpened.isValid()
                ? tr("смена № %1 с %2")
                      .arg(row->facts.shiftNumber)
                      .arg(row->facts.shiftOpened.toLocalTime().toString(QStringLiteral("dd.MM HH:mm")))
                : tr("смена № %1 открыта").arg(row->facts.shiftNumber);
        else
            state = tr("смена закрыта");
        lines << tr("• %1: %2").arg(name, state);
        // toSend and requests grow together, so the same index means the same register in both;
        // the loop at the end relies on that.
        run_.toSend << key;
        requests << req;
    }
    // With nothing to send no question is asked and runStarted() will not be called, so the
    // skipped rows are marked and the run is ended here.
    if (requests.isEmpty()) {
        markSkipped();
        runSummary_ = closing ? tr("Закрывать нечего") : tr("Открывать нечего");
        if (!run_.skipped.isEmpty())
            runSummary_ += (closing ? tr(": смены уже закрыты на %1") : tr(": смены уже открыты на %1"))
                               .arg(run_.skipped.join(QStringLiteral(", ")));
        if (!run_.notAsked.isEmpty())
            runSummary_ += tr("; не отправлено: %1").arg(run_.notAsked.join(QStringLiteral(", ")));
        runLine_->setText(runSummary_);
        runLine_->show();
        updateButtons();
        emit runFinished(runSummary_);
        return;
    }
    // The list of registers is joined on after arg() has filled in the number, so a "%1" inside a
    // register's name is not replaced.
    QString text = (closing ? tr("Закрыть смену на кассах (%1)?") : tr("Открыть смену на кассах (%1)?"))
                       .arg(requests.size())
        + QStringLiteral("\n\n") + lines.join(QLatin1Char('\n'));
    if (!run_.skipped.isEmpty())
        text += QStringLiteral("\n\n")
            + (closing ? tr("Уже закрыта, пропускается: %1") : tr("Уже открыта, пропускается: %1"))
                  .arg(run_.skipped.join(QStringLiteral(", ")));
    if (!run_.notAsked.isEmpty())
        text += QStringLiteral("\n\n")
            + tr("Не будет отправлено: %1").arg(run_.notAsked.join(QStringLiteral(", ")));
    text += QStringLiteral("\n\n")
        + (closing
                ? tr("Каждая касса напечатает отчёт о закрытии смены; до открытия новой смены чеки на ней не "
                     "пробиваются.")
                : tr("Каждая касса напечатает отчёт об открытии смены."));
    // Filled before the signal goes out: runStarted(), runDeclined() and takeOutcome() recognise
    // this run by these keys, and a listener may answer while the signal is still being delivered.
    for (int i = 0; i < requests.size(); ++i)
        awaiting_.insert(run_.toSend.at(i), requests.at(i));
    updateButtons();
    emit operationRequested(run_.kind, requests, closing ? tr("Закрыть смены") : tr("Открыть смены"), text);
}

// Told that an operation went out, perhaps one that is not this page's. It counts as this run when
// the kind matches, no check is going on, the run has not started yet and the first request's
// register is awaited.
void RegistersPage::runStarted(FsOperation::Kind kind, const QList<FsRequest>& requests)
{
    if (kind != run_.kind || run_.checking || run_.started || requests.isEmpty()
        || !awaiting_.contains(RegisterRecord::of(requests.first()).key()))
        return;
    run_.started = true;
    // Skipped rows are marked now and not when the question is put, so that a refusal does not
    // leave them marked.
    markSkipped();
    const QString waiting = kind == FsOperation::CloseShift ? tr("Закрывается…") : tr("Открывается…");
    for (const FsRequest& req : requests)
        model_->setOperation(RegisterRecord::of(req).key(), RegistersModel::Op::Waiting, waiting);
    fitOperationColumn();
    runLine_->setText(kind == FsOperation::CloseShift ? tr("Закрытие смен: 0 из %1…").arg(requests.size())
                                                      : tr("Открытие смен: 0 из %1…").arg(requests.size()));
    runLine_->show();
}

void RegistersPage::markSkipped()
{
    const bool closing = run_.kind == FsOperation::CloseShift;
    for (const QString& key : qAsConst(run_.skippedKeys))
        model_->setOperation(key, RegistersModel::Op::Skipped,
            closing ? tr("Пропущена: смена уже закрыта") : tr("Пропущена: смена уже открыта"));
}

// Uses the same test as runStarted(). Once a run has started it can no longer be declined; from
// then on each register ends through takeOutcome().
void RegistersPage::runDeclined(FsOperation::Kind kind, const QList<FsRequest>& requests)
{
    if (kind != run_.kind || run_.checking || run_.started || requests.isEmpty()
        || !awaiting_.contains(RegisterRecord::of(requests.first()).key()))
        return;
    // "Нет": nothing went out, and the rows stay as they were.
    awaiting_.clear();
    run_ = Run();
    runLine_->hide();
    updateButtons();
}

// Takes the end of one request, good or bad, and returns whether it belonged to this run. Register
// and operation both have to match, so a status the form asked for during a closing run is left to
// others.
bool RegistersPage::takeOutcome(const FsOutcome& outcome)
{
    const QString key = RegisterRecord::of(outcome.request()).key();
    const auto it = awaiting_.find(key);
    if (it == awaiting_.end() || it->operation() != outcome.operation())
        return false;
    // Removed before anything else, because the size of awaiting_ decides below whether this was
    // the last answer.
    awaiting_.erase(it);
    const RegistersModel::Row* row = model_->rowOf(key);
    // The register may have been taken off the list during the run; its key then stands in for the
    // name.
    const QString name = row ? row->record.displayName() : key;
    const bool closing = run_.kind == FsOperation::CloseShift;
    if (outcome.operation() == FsOperation::Status) {
        // The check of an unknown outcome: the status says how the shift stands now.
        if (!outcome.failed()) {
            model_->takeStatus(
                key, outcome.result(), QDateTime::currentDateTimeUtc(), openedFor(key, outcome.result()));
            // Clearing Unknown is what lets askRun() consider this register again, now with the
            // fresh answer's shift state.
            model_->setOperation(key, RegistersModel::Op::None, tr("Проверено по статусу кассы"));
        } else if (outcome.error().code() == RequestCanceledError) {
            // One cancelled check stops the whole run, but the remaining checks are still waited
            // for. Any other failure leaves that register Unknown and lets the run go on.
            run_.cancelled = true;
        }
        if (!awaiting_.isEmpty())
            return true;
        if (!run_.cancelled) {
            askRun();
            return true;
        }
        // Cancelled while checking: no question comes up afterwards, and nothing is sent.
        run_.checking = false;
        runSummary_ = tr("Отменено: ничего не отправлено");
        runLine_->setText(runSummary_);
        updateButtons();
        emit runFinished(runSummary_);
        return true;
    }
    if (!outcome.failed()) {
        const QVariant number = propertyValue(outcome.result(), 1040);
        const QString document
            = number.isValid() ? tr("ФД № %1").arg(number.toString()) : tr("документ получен");
        // The last argument is the shift state the operation leaves: false after closing, true
        // after opening. The row can show it before the next answer comes.
        model_->setOperation(key, RegistersModel::Op::Done,
            (closing ? tr("Закрыта: %1") : tr("Открыта: %1")).arg(document), !closing);
        run_.done << name;
        if (!closing)
            takeDocument(outcome.request(), outcome.result());
    } else {
        const FsError error = outcome.error();
        const QString words = ErrorWording::of(error).text.simplified();
        // Cancelling counts as not sent only when the request provably did not go out. One
        // cancelled after that falls through to the next test, which may find its outcome unknown;
        // this order keeps a possibly executed operation from being reported as harmless.
        if (error.code() == RequestCanceledError && error.delivery() == FsError::Delivery::NotSent) {
            model_->setOperation(key, RegistersModel::Op::NotSent, tr("Не отправлено: отменено"));
            run_.notSent << name;
        } else if (HttpsAccessManager::outcomeUnknown(error)) {
            model_->setOperation(key, RegistersModel::Op::Unknown,
                tr("Итог неизвестен: %1 Перед новой операцией будет запрошен статус кассы.").arg(words));
            run_.unknown << name;
        } else {
            model_->setOperation(key, RegistersModel::Op::Failed,
                (closing ? tr("Не закрыта: %1") : tr("Не открыта: %1")).arg(words));
            run_.failed << tr("%1 (%2)").arg(name, words);
        }
    }
    // Counts ends of any sort, not successes: with 10 sent and 7 still awaited the line reads 3 of
    // 10.
    const int total = run_.toSend.size();
    const int ended = total - awaiting_.size();
    runLine_->setText(
        (closing ? tr("Закрытие смен: %1 из %2…") : tr("Открытие смен: %1 из %2…")).arg(ended).arg(total));
    endRunIfDone();
    return true;
}

// Does nothing until the last awaited register has ended, then puts the result into one sentence.
// The first part is present even at zero, such as "закрыто 0 из 3"; each other group appears when
// it has members.
void RegistersPage::endRunIfDone()
{
    if (!awaiting_.isEmpty())
        return;
    const bool closing = run_.kind == FsOperation::CloseShift;
    QStringList parts;
    parts << (closing ? tr("закрыто %1 из %2") : tr("открыто %1 из %2"))
                 .arg(run_.done.size())
                 .arg(run_.toSend.size());
    if (!run_.failed.isEmpty())
        parts << (closing ? tr("не закрыто: %1") : tr("не открыто: %1"))
                     .arg(run_.failed.join(QStringLiteral(", ")));
    if (!run_.unknown.isEmpty())
        parts << tr("итог неизвестен (проверьте статус): %1").arg(run_.unknown.join(QStringLiteral(", ")));
    if (!run_.notSent.isEmpty())
        parts << tr("отменено, не отправлено: %1").arg(run_.notSent.join(QStringLiteral(", ")));
    if (!run_.skipped.isEmpty())
        parts << (closing ? tr("уже были закрыты: %1") : tr("уже были открыты: %1"))
                     .arg(run_.skipped.join(QStringLiteral(", ")));
    if (!run_.notAsked.isEmpty())
        parts << tr("не отправлено: %1").arg(run_.notAsked.join(QStringLiteral(", ")));
    runSummary_ = parts.join(QStringLiteral("; "));
    runLine_->setText(runSummary_);
    runLine_->show();
    qCInfo(lcRegisters).noquote() << "run ended:" << runSummary_;
    updateButtons();
    updateSummary();
    fitOperationColumn();
    // The rows' shifts and warnings as the registers now say, not as before the run.
    if (!run_.done.isEmpty() || !run_.unknown.isEmpty())
        poller_->pollAll();
    // Sent last, when the buttons, the summary and runSummary() already show the finished run, so
    // a listener can read them or begin another one.
    emit runFinished(runSummary_);
}

// The text of the last finished run; a declined run leaves the earlier text in place.
QString RegistersPage::runSummary() const
{
    return runSummary_;
}
