#include "registerspage.h"

#include "fleetsettings.h"
#include "pvconfig.h"
#include "registerpoller.h"
#include "registersdelegate.h"
#include "registersmodel.h"
#include "registerstore.h"
#include "shiftopenings.h"

#include <QAction>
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

Q_LOGGING_CATEGORY(lcRegisters, "parvelin.registers")

const int ShiftOpenReport = 2;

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

int docTypeOf(const QVariantMap& document)
{
    const QVariantMap data = document.contains(QStringLiteral("data"))
        ? document.value(QStringLiteral("data")).toMap()
        : document;
    return data.value(QStringLiteral("docType")).toInt();
}

} // namespace

RegistersPage::RegistersPage(QWidget* parent)
    : QWidget(parent)
    , store_(std::make_unique<RegisterStore>())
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
{
    setObjectName(QStringLiteral("pageRegisters"));
    table_->setObjectName(QStringLiteral("tvRegisters"));
    summary_->setObjectName(QStringLiteral("lRegistersSummary"));
    progress_->setObjectName(QStringLiteral("lRegistersProgress"));
    // Registers' names and serials come from servers and from the user: shown as they read.
    summary_->setTextFormat(Qt::PlainText);
    progress_->setTextFormat(Qt::PlainText);
    refresh_->setObjectName(QStringLiteral("pbRefreshAll"));
    rename_->setObjectName(QStringLiteral("pbRenameRegister"));
    remove_->setObjectName(QStringLiteral("pbRemoveRegister"));

    auto* title = new QLabel(tr("Кассы"), this);
    QFont bold = title->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    title->setFont(bold);
    QFont summaryFont = summary_->font();
    summaryFont.setBold(true);
    summary_->setFont(summaryFont);

    auto* top = new QHBoxLayout;
    top->addWidget(title);
    top->addSpacing(12);
    top->addWidget(summary_, 1);
    top->addWidget(progress_);
    top->addWidget(refresh_);

    proxy_->setSourceModel(model_);
    proxy_->setSortRole(RegistersModel::SortRole);
    proxy_->setDynamicSortFilter(true);
    table_->setModel(proxy_);
    table_->setItemDelegate(new RegistersDelegate(table_));
    table_->setSortingEnabled(true);
    table_->sortByColumn(RegistersModel::State, Qt::DescendingOrder);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setWordWrap(false);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    table_->setColumnWidth(RegistersModel::State, 230);
    connect(table_, &QAbstractItemView::activated, this, &RegistersPage::openCurrent);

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
    layout->addWidget(table_, 1);
    layout->addLayout(bottom);

    connect(refresh_, &QPushButton::clicked, this, &RegistersPage::refreshAll);
    connect(rename_, &QPushButton::clicked, this, &RegistersPage::renameCurrent);
    connect(remove_, &QPushButton::clicked, this, &RegistersPage::removeCurrent);

    poller_->setCredentials(RegisterPoller::savedCredentials());
    poller_->setOpenings(openings_.get());
    connect(poller_, &RegisterPoller::polled, this, &RegistersPage::onPolled);
    // A round's last answers go in with it, so that a finished round is in the table.
    connect(poller_, &RegisterPoller::roundFinished, this, &RegistersPage::flushPolls);
    // Each change of the table lays it out and paints it again, which for a hundred rows takes
    // longer than an answer on a near server: answers go in a few times a second.
    flushTimer_.setSingleShot(true);
    flushTimer_.setInterval(150);
    connect(&flushTimer_, &QTimer::timeout, this, &RegistersPage::flushPolls);
    connect(poller_, &RegisterPoller::progress, this, &RegistersPage::showProgress);
    connect(poller_, &RegisterPoller::openingFound, this, &RegistersPage::onOpeningFound);

    const PvConfig config;
    model_->setThresholds(FleetSettings::thresholds(config));
    poller_->setInterval(FleetSettings::pollSeconds(config) * 1000);
    reload();
}

RegistersPage::~RegistersPage() = default;

int RegistersPage::count() const
{
    return model_->rowCount();
}

int RegistersPage::needingAttention() const
{
    return model_->needingAttention();
}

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

void RegistersPage::reload()
{
    const QList<RegisterRecord> records = store_->list();
    model_->setRegisters(records);
    poller_->setRegisters(records);
    for (const RegisterRecord& r : records) {
        if (const RegistersModel::Row* row = model_->rowOf(r.key()); row && !row->status.isEmpty())
            model_->setOpened(r.key(), openedFor(r.key(), row->status));
    }
    const bool empty = records.isEmpty();
    refresh_->setEnabled(!empty);
    rename_->setEnabled(!empty);
    remove_->setEnabled(!empty);
    if (empty)
        progress_->setText(tr("Касс пока нет: запросите в форме статус кассы, и она появится здесь"));
    updateSummary();
}

void RegistersPage::refreshAll()
{
    // Thresholds and the interval as the settings file says now.
    const PvConfig config;
    model_->setThresholds(FleetSettings::thresholds(config));
    poller_->setInterval(FleetSettings::pollSeconds(config) * 1000);
    poller_->pollAll();
}

QDateTime RegistersPage::openedFor(const QString& key, const QVariantMap& status) const
{
    const QVariantMap s = status.value(QStringLiteral("cashboxStatus")).toMap();
    // Only an open shift has an opening that matters.
    if (!s.value(QStringLiteral("cycleOpened")).toBool())
        return QDateTime();
    return openings_->openedAt(key, s.value(QStringLiteral("cycleNumber")).toInt());
}

void RegistersPage::onPolled(const RegisterPoll& poll)
{
    pendingPolls_.append(poll);
    if (!flushTimer_.isActive())
        flushTimer_.start();
}

void RegistersPage::flushPolls()
{
    flushTimer_.stop();
    if (pendingPolls_.isEmpty())
        return;
    const QList<RegisterPoll> polls = std::exchange(pendingPolls_, {});
    bool shown = false;
    QHash<QString, QDateTime> opened;
    for (const RegisterPoll& poll : polls) {
        if (poll.ok)
            opened.insert(poll.key(), openedFor(poll.key(), poll.status));
        shown = shown || poll.key() == statusKey_;
    }
    model_->takePolls(polls, opened);
    if (shown)
        emit statusWarnings(warningsOf(statusKey_));
    updateSummary();
}

void RegistersPage::onOpeningFound(const QString& key, int shift, const QDateTime& opened)
{
    Q_UNUSED(shift)
    model_->setOpened(key, opened);
    if (key == statusKey_)
        emit statusWarnings(warningsOf(key));
    updateSummary();
}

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

QList<RegisterWarnings::Warning> RegistersPage::warningsOf(const QString& key) const
{
    const RegistersModel::Row* row = model_->rowOf(key);
    return row ? row->warnings : QList<RegisterWarnings::Warning>();
}

QList<RegisterWarnings::Warning> RegistersPage::takeStatus(const FsRequest& req, const QVariantMap& status)
{
    const RegisterRecord record = RegisterRecord::of(req);
    statusKey_ = record.key();
    if (!record.isValid())
        return RegisterWarnings::of(
            status, QDateTime(), QDateTime::currentDateTimeUtc(), RegisterWarnings::Thresholds());
    if (const RegistersModel::Row* row = model_->rowOf(statusKey_)) {
        // Known: brought up to date where the cashier or the scheme changed, its name kept.
        RegisterRecord named = record;
        named.name = row->record.name;
        named.zone = row->record.zone;
        if (named != row->record) {
            store_->remember(record);
            reload();
        }
    } else {
        store_->remember(record);
        qCInfo(lcRegisters).noquote() << "remembered register" << statusKey_;
        reload();
    }
    model_->takeStatus(statusKey_, status, QDateTime::currentDateTimeUtc(), openedFor(statusKey_, status));
    updateSummary();
    return warningsOf(statusKey_);
}

void RegistersPage::takeDocument(const FsRequest& req, const QVariantMap& document)
{
    if (req.operation() != FsOperation::OpenShift || docTypeOf(document) != ShiftOpenReport)
        return;
    const int shift = propertyValue(document, 1038).toInt();
    const QDateTime opened = RegisterWarnings::readRegisterTime(propertyValue(document, 1012).toString());
    if (shift <= 0 || !opened.isValid())
        return;
    const QString key = RegisterRecord::of(req).key();
    openings_->keep(key, shift, opened);
    model_->setOpened(key, opened);
    updateSummary();
}

QString RegistersPage::currentKey() const
{
    const QModelIndex index = table_->currentIndex();
    return index.isValid() ? index.data(RegistersModel::KeyRole).toString() : QString();
}

void RegistersPage::openCurrent()
{
    const RegistersModel::Row* row = model_->rowOf(currentKey());
    if (!row)
        return;
    FsAuth auth;
    auth.setCashier(row->record.cashier);
    auth.setClient(row->record.client);
    FsRequest req = row->record.request(FsOperation::Status, auth);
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
    connect(dialog, &QInputDialog::textValueSelected, this, [this, key](const QString& name) {
        if (store_->rename(key, name.left(200)))
            reload();
    });
    dialog->open();
}

void RegistersPage::removeCurrent()
{
    const QString key = currentKey();
    if (key.isEmpty() || !store_->remove(key))
        return;
    qCInfo(lcRegisters).noquote() << "register removed from the list" << key;
    reload();
}
