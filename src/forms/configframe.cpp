#include "configframe.h"
#include "ui_configframe.h"

#include "boxes.h"
#include "pvconfig.h"
#include "secretstore.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QUrl>
#include <QVBoxLayout>

namespace {

const QString NumberParam = QStringLiteral("number");

// Rich text, so that the tooltip wraps into lines a reader can follow instead of one line as
// wide as the screen.
QString wrappedTip(const QString& text)
{
    return QStringLiteral("<p>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

QString heldKey(const FsAuth& auth)
{
    return auth.cashier() + QLatin1Char('\n') + auth.client();
}

// The form's signal for each operation that has one of its own; an operation added later needs
// none, since requested() and requestFor() carry every kind.
using RequestSignal = void (ConfigFrame::*)(FsRequest);
RequestSignal signalFor(FsOperation::Kind kind)
{
    switch (kind) {
    case FsOperation::Status:
        return &ConfigFrame::getStatus;
    case FsOperation::OpenShift:
        return &ConfigFrame::openCycle;
    case FsOperation::CloseShift:
        return &ConfigFrame::closeCycle;
    case FsOperation::SettlementReport:
        return &ConfigFrame::calcReport;
    case FsOperation::CloseFiscalStorage:
        return &ConfigFrame::closeFs;
    case FsOperation::GetDocument:
        return &ConfigFrame::getDocument;
    case FsOperation::ReturnReceipt:
        return &ConfigFrame::makeReturn;
    case FsOperation::Unspecified:
        break;
    }
    return nullptr;
}

// Wide enough for the fields and the scroll bar beside them, so that the bar never covers a
// field and the form is never scrolled sideways; as high as the fields, but free to shrink.
class FieldsArea final : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

    QSize sizeHint() const override
    {
        const QSize fields = widget() ? widget()->sizeHint() : QSize();
        return { minimumSizeHint().width(), fields.height() + 2 * frameWidth() };
    }
    QSize minimumSizeHint() const override
    {
        const int fields = widget() ? widget()->minimumSizeHint().width() : 0;
        return { fields + verticalScrollBar()->sizeHint().width() + 2 * frameWidth(),
            QScrollArea::minimumSizeHint().height() };
    }

    // The width that shows every field whole, held as the area's minimum: a scroll area's
    // layout would otherwise give it less and cut the fields at the right edge.
    void keepFieldsWhole()
    {
        if (widget())
            setMinimumWidth(minimumSizeHint().width());
    }

protected:
    // A scroll area does not pass its widget's new size hints on: a row added to the fields, a
    // longer text or another font would be cut at the right edge instead of widening the form.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const bool result = QScrollArea::eventFilter(watched, event);
        if (watched == widget() && event->type() == QEvent::LayoutRequest)
            keepFieldsWhole();
        return result;
    }
};

// The port as it is typed: digits only, and never above 65535, so that a port the server cannot
// have is refused at the key that makes it, not reported later as a missing port.
class PortValidator final : public QIntValidator {
public:
    using QIntValidator::QIntValidator;

    State validate(QString& input, int& pos) const override
    {
        const State state = QIntValidator::validate(input, pos);
        bool ok = false;
        const uint value = input.toUInt(&ok, 10);
        return state == Intermediate && ok && value > uint(top()) ? Invalid : state;
    }
};

} // namespace

ConfigFrame::ConfigFrame(QWidget* parent)
    : QFrame(parent)
    , ui(new Ui::ConfigFrame)
    , labelScheme(new QLabel(this))
    , cbScheme(new QComboBox(this))
    , saFields(new FieldsArea(this))
    , actionForgetCashier(new QAction(tr("Забыть кассира"), this))
    , cbRememberPassword(new QCheckBox(this))
{
    ui->setupUi(this);
    // The fields keep their heights: where the window is too short for them and the busy line
    // under them (a notice takes several lines), they scroll, rather than squash the buttons.
    auto* fields = new QWidget;
    fields->setObjectName(QStringLiteral("wFields"));
    auto* fieldsLayout = new QVBoxLayout(fields);
    fieldsLayout->setContentsMargins(0, 0, 0, 0);
    while (ui->verticalLayout->count() > 1) {
        QLayoutItem* item = ui->verticalLayout->takeAt(0);
        if (item->widget()) {
            fieldsLayout->addWidget(item->widget());
            delete item;
        } else {
            fieldsLayout->addItem(item);
        }
    }
    saFields->setObjectName(QStringLiteral("saFields"));
    saFields->setFrameShape(QFrame::NoFrame);
    saFields->setWidgetResizable(true);
    saFields->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    saFields->setFocusPolicy(Qt::NoFocus);
    saFields->setWidget(fields);
    ui->verticalLayout->insertWidget(0, saFields);
    cbRememberPassword->setObjectName(QStringLiteral("cbRememberPassword"));
    // Under the credentials: in a column of its own beside the password it would widen the form.
    ui->gridLayout_2->addWidget(cbRememberPassword, 3, 1);
    retranslateRememberPassword();
    connect(cbRememberPassword, &QCheckBox::clicked, this, &ConfigFrame::rememberPasswordClicked);
    // The third row of the server box: how the server is reached.
    labelScheme->setObjectName(QStringLiteral("labelScheme"));
    cbScheme->setObjectName(QStringLiteral("cbScheme"));
    cbScheme->addItems({ PvConfig::HttpScheme, PvConfig::HttpsScheme });
    labelScheme->setBuddy(cbScheme);
    ui->gridLayout->addWidget(labelScheme, 2, 0);
    ui->gridLayout->addWidget(cbScheme, 2, 1);
    // Added after the form's own fields, it would come last in the Tab order of the window.
    QWidget::setTabOrder(ui->cbPort, cbScheme);
    QWidget::setTabOrder(cbScheme, ui->cbCashier);
    // Only hosts and ports the server has answered are listed; one typed and ended with Enter is
    // not (blanks or a whole URL would otherwise be offered as a host).
    ui->cbHost->setInsertPolicy(QComboBox::NoInsert);
    ui->cbPort->setInsertPolicy(QComboBox::NoInsert);
    retranslateScheme();
    actionForgetCashier->setObjectName(QStringLiteral("actionForgetCashier"));
    actionForgetCashier->setToolTip(tr("Удалить выбранного кассира и его пароль из сохранённых"));
    // The line edit owns the validator, so it goes with the edit.
    QLineEdit* portEdit = ui->cbPort->lineEdit();
    portEdit->setValidator(new PortValidator(1, 65535, portEdit));

    // Filled before the cashier connection exists, so the first fill leaves the credential
    // fields to reloadSettings() alone.
    reloadSettings();

    // The store answers later; records from an earlier version still hold their passwords.
    SecretStore* store = &SecretStore::instance();
    connect(store, &SecretStore::fetched, this, &ConfigFrame::storedPasswordFetched);
    connect(store, &SecretStore::stateChanged, this, &ConfigFrame::secretStoreChanged);
    connect(ui->cbHost->lineEdit(), &QLineEdit::editingFinished, this, &ConfigFrame::fillStoredPasswords);
    connect(ui->cbPort->lineEdit(), &QLineEdit::editingFinished, this, &ConfigFrame::fillStoredPasswords);
    PvConfig().movePasswordsToStore();
    heldInStoreAtStart = !storeHeld.isEmpty() && keeping != PvConfig::PasswordKeeping::Nowhere;
    secretStoreChanged();

    connect(
        ui->cbCashier, qOverload<int>(&QComboBox::currentIndexChanged), this, &ConfigFrame::cashierChanged);
    // One button per operation; it acts on release, not on press.
    for (const auto& [button, kind] : operationButtons())
        connect(button, &QPushButton::released, this, [this, kind = kind] { request(kind); });
    // Picking the item that is already current moves no index, yet after a reload the edit
    // may show another cashier than that item (the current credentials are set as text
    // only); the pick must still bring that item's password and client id.
    connect(ui->cbCashier, qOverload<int>(&QComboBox::activated), this, &ConfigFrame::cashierChanged);

    // F5 anywhere in the window asks for the status, as it refreshes a page elsewhere.
    ui->pbStatus->setShortcut(QKeySequence(Qt::Key_F5));
    // Enter in the number box fetches that document.
    ui->sbDocNo->installEventFilter(this);
    connect(ui->cbHost, qOverload<int>(&QComboBox::activated), this, &ConfigFrame::hostChosen);
    // Enter, Tab or a click elsewhere ends the typing of a server field.
    connect(ui->cbHost->lineEdit(), &QLineEdit::editingFinished, this, &ConfigFrame::serverEdited);
    connect(ui->cbPort->lineEdit(), &QLineEdit::editingFinished, this, &ConfigFrame::serverEdited);
    connect(ui->cbPort, qOverload<int>(&QComboBox::activated), this, &ConfigFrame::serverEdited);

    // The cashier's own entry in the menus of the cashier box: its text field's (with the
    // usual edit entries) and the arrow's.
    connect(actionForgetCashier, &QAction::triggered, this, &ConfigFrame::forgetCashier);
    ui->cbCashier->addAction(actionForgetCashier);
    ui->cbCashier->setContextMenuPolicy(Qt::ActionsContextMenu);
    QLineEdit* cashierEdit = ui->cbCashier->lineEdit();
    cashierEdit->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(cashierEdit, &QWidget::customContextMenuRequested, this, &ConfigFrame::showCashierMenu);

    connect(ui->pbCancel, &QPushButton::clicked, this, &ConfigFrame::cancelRequested);
    // The busy cursor is the window's; the one button that still works keeps the arrow.
    ui->pbCancel->setCursor(Qt::ArrowCursor);
    // Hidden unless a notice is up already: a store whose answer is known at once (a build
    // without one, or an answer given before this form was made) has said it above.
    ui->wBusy->setVisible(!ui->lBusy->text().isEmpty());
}

ConfigFrame::~ConfigFrame()
{
    // The fields go after this object is no longer a form: a focus leaving them then (the window
    // closing) must not reach the form's slots.
    for (QObject* child : findChildren<QObject*>())
        disconnect(child, nullptr, this, nullptr);
    disconnect(&SecretStore::instance(), nullptr, this, nullptr);
    delete ui;
}

void ConfigFrame::onSuccessConnection()
{
    // What the form shows now, which may differ from what was sent if the user edited a field
    // while the request was pending.
    const FsAuth shown = authFromForm();
    const bool storable = shown.canBeStored();
    {
        const QString host = ui->cbHost->currentText().trimmed();
        PvConfig config;
        config.setHost(host);
        config.setPort(portFromForm());
        if (storable) {
            if (config.passwordKeeping() != keeping)
                config.setPasswordKeeping(keeping);
            QPointer<ConfigFrame> self(this);
            config.setAuth(shown, keeping, [self, shown](bool ok) {
                if (self && !ok)
                    self->askToKeepInFile(shown);
            });
        }
        config.setRegisterFor(host, { ui->leSerial->text(), ui->leRegNumber->text(), ui->leInn->text() });
        config.setSchemeFor(host, portFromForm(), cbScheme->currentText());
    }
    reloadSettings();
    // A password not kept, or not yet where it goes, still serves this run's next requests.
    if (storable && ui->lePassword->text().isEmpty())
        ui->lePassword->setText(shown.password());
    if (storable)
        return;

    // Reloaded, the form would show the last stored credentials, or none: the next request
    // would go out with them instead of the ones that just worked.
    ui->cbCashier->setCurrentText(shown.cashier());
    ui->lePassword->setText(shown.password());
    ui->leClientId->setText(shown.client());
    if (notSavedTold == shown)
        return;
    notSavedTold = shown;
    // Opened, not run: this answers the client's success, and no event loop runs inside it.
    Boxes::inform(this, tr("Пароль не сохранён"),
        tr("В имени кассира, пароле или идентификаторе клиента есть сочетание «#!#», "
           "а с ним данные не сохранить. Они остаются в форме до закрытия программы; "
           "при следующем запуске их нужно будет ввести снова."));
}

void ConfigFrame::reloadSettings()
{
    const PvConfig config;

    keeping = config.passwordKeeping();
    cbRememberPassword->setChecked(keeping != PvConfig::PasswordKeeping::Nowhere);

    ui->cbHost->clear();
    ui->cbHost->addItems(config.hostList());
    ui->cbHost->setCurrentText(config.host());

    ui->cbPort->clear();
    ui->cbPort->addItems(config.portList());
    ui->cbPort->setCurrentText(QString::number(config.port(), 10));

    loadCashiers(config);
    showRegisterOf(config.host());
    schemeServer.clear();
    showRememberedScheme();
}

void ConfigFrame::loadCashiers(const PvConfig& config)
{
    // Refilling moves the current item and so runs cashierChanged(); the current credentials
    // are set afterwards so that they win.
    ui->cbCashier->clear();
    storeHeld.clear();
    const QList<FsAuth> saved = config.authList();
    for (const FsAuth& auth : saved) {
        ui->cbCashier->addItem(auth.cashier(), auth.toMap());
        if (PvConfig::isHeldInStore(auth))
            storeHeld.insert(heldKey(auth));
    }

    const FsAuth current = config.auth();
    if (PvConfig::isHeldInStore(current))
        storeHeld.insert(heldKey(current));
    // The list's current item is the shown cashier's where the list has them: the arrow keys,
    // the wheel and a pick of another item then start from what the user sees. (Adding the
    // first item made the first one current, whoever was saved last.)
    for (int i = 0; i < saved.size(); ++i) {
        if (saved.at(i).cashier() == current.cashier() && saved.at(i).client() == current.client()) {
            ui->cbCashier->setCurrentIndex(i);
            break;
        }
    }
    ui->cbCashier->setCurrentText(current.cashier());
    ui->lePassword->setText(current.password());
    ui->leClientId->setText(current.client());
    fillStoredPasswords();
}

void ConfigFrame::fillStoredPasswords()
{
    if (storeHeld.isEmpty())
        return;
    SecretStore& store = SecretStore::instance();
    const QString server = PvConfig::serverOf(ui->cbHost->currentText(), portFromForm());
    const auto known = [&](const FsAuth& auth) {
        const QString password = store.password(server, auth);
        if (password.isNull())
            store.fetch(server, auth);
        return password;
    };
    for (int i = 0; i < ui->cbCashier->count(); ++i) {
        FsAuth auth(ui->cbCashier->itemData(i).toMap());
        if (!storeHeld.contains(heldKey(auth)))
            continue;
        auth.setPassword(known(auth));
        ui->cbCashier->setItemData(i, auth.toMap());
    }
    // A password the user has typed stays.
    const FsAuth shown = authFromForm();
    if (shown.password().isEmpty() && storeHeld.contains(heldKey(shown)))
        ui->lePassword->setText(known(shown));
}

void ConfigFrame::storedPasswordFetched(QString server, FsAuth auth)
{
    Q_UNUSED(auth)
    if (server == PvConfig::serverOf(ui->cbHost->currentText(), portFromForm()))
        fillStoredPasswords();
}

void ConfigFrame::secretStoreChanged()
{
    // Said once in the log by the store; here for as long as it holds.
    const SecretStore& store = SecretStore::instance();
    const QString notice = store.notice();
    cbRememberPassword->setToolTip(wrappedTip(notice.isEmpty()
            ? tr("Запомнить пароль кассира в хранилище паролей системы. Без отметки программа "
                 "запоминает только телефон кассира и ID клиента, а пароль нужно вводить заново "
                 "после каждого запуска.")
            : notice));
    if (notice.isEmpty())
        return;
    // Passwords the store holds cannot be read now: the empty field is explained, and said once
    // under the form, rather than the store's absence as if they had never been there.
    const QString shown = heldInStoreAtStart ? store.unreachableNotice() : notice;
    ui->lePassword->setToolTip(wrappedTip(shown));
    if (heldInStoreAtStart && !unreachableTold) {
        unreachableTold = true;
        showNotice(shown);
    }
}

void ConfigFrame::rememberPasswordClicked(bool checked)
{
    // Ticked where no store answers, with the tooltip saying what that means: the cashier agrees
    // to the file. Saved with the next credentials.
    if (!checked)
        keeping = PvConfig::PasswordKeeping::Nowhere;
    else if (SecretStore::instance().state() == SecretStore::Unavailable)
        keeping = PvConfig::PasswordKeeping::InStoreOrFile;
    else
        keeping = PvConfig::PasswordKeeping::InStore;
}

void ConfigFrame::askToKeepInFile(const FsAuth& auth)
{
    // Asked once: the answer holds from then on, and a second save while the box is up waits
    // for it.
    if (askingToKeepInFile || keeping != PvConfig::PasswordKeeping::InStore)
        return;
    askingToKeepInFile = true;
    QMessageBox* box = Boxes::ask(this, tr("Запомнить пароль?"),
        SecretStore::instance().notice() + QStringLiteral("\n\n")
            + tr("Запомнить пароль кассира в файле настроек? Если нет, программа запомнит телефон "
                 "кассира и ID клиента, а пароль нужно будет вводить заново после каждого запуска."),
        [this, auth] {
            keeping = PvConfig::PasswordKeeping::InStoreOrFile;
            PvConfig config;
            config.setPasswordKeeping(keeping);
            config.setAuth(auth, keeping);
        });
    connect(box, &QMessageBox::finished, this, [this, box] {
        askingToKeepInFile = false;
        if (box->clickedButton() == box->button(QMessageBox::Yes))
            return;
        keeping = PvConfig::PasswordKeeping::Nowhere;
        PvConfig().setPasswordKeeping(keeping);
        cbRememberPassword->setChecked(false);
    });
}

void ConfigFrame::showRegisterOf(const QString& host)
{
    registerHost = host;
    // A host never answered leaves the fields as the user filled them.
    const PvConfig::Register ids = PvConfig().registerFor(host);
    if (ids.isEmpty())
        return;
    ui->leSerial->setText(ids.serial);
    ui->leRegNumber->setText(ids.regNumber);
    ui->leInn->setText(ids.inn);
}

void ConfigFrame::hostChosen(int idx)
{
    Q_UNUSED(idx)
    serverEdited();
    fillStoredPasswords();
}

void ConfigFrame::serverEdited()
{
    takeApartAddress();
    // An editable box also "activates" its item when the focus merely leaves it; only another
    // host brings its register, so what the user typed for this one stays.
    const QString host = ui->cbHost->currentText();
    if (host != registerHost)
        showRegisterOf(host);
    showRememberedScheme();
}

bool ConfigFrame::showRememberedScheme()
{
    // Once per server shown: a scheme the user then picks for it stands.
    const QString host = ui->cbHost->currentText().trimmed();
    const quint16 port = portFromForm();
    const QString server = PvConfig::serverOf(host, port);
    if (server == schemeServer)
        return false;
    schemeServer = server;
    const PvConfig config;
    QString scheme = config.schemeFor(host, port);
    // An earlier version kept one scheme per host, whatever the port: it may bring HTTPS back
    // but never takes it away, since it cannot tell that this port is the one used with HTTP.
    if (scheme.isEmpty() && config.schemeOfHost(host) == PvConfig::HttpsScheme)
        scheme = PvConfig::HttpsScheme;
    // A server never answered keeps what the user chose.
    if (scheme.isEmpty() || scheme == cbScheme->currentText())
        return false;
    const bool leavesHttps = cbScheme->currentText() == PvConfig::HttpsScheme;
    cbScheme->setCurrentText(scheme);
    if (!leavesHttps) {
        // Back on HTTPS, what the line said about HTTP no longer holds.
        if (!busy && !noticeText.isEmpty() && noticeText == schemeNoticeText)
            showNotice(QString());
        return false;
    }
    // Unencrypted from now on, password and all: said where the user looks next.
    schemeNoticeText = tr("«Протокол» сменён на HTTP: так сервер %1 отвечал в прошлый раз. Если он работает "
                          "по HTTPS, выберите HTTPS.")
                           .arg(server);
    showNotice(schemeNoticeText);
    return true;
}

QString ConfigFrame::takeApartAddress()
{
    QString typed = ui->cbHost->currentText();
    if (typed != typed.trimmed()) {
        typed = typed.trimmed();
        ui->cbHost->setEditText(typed);
    }
    // A whole URL ("http://10.0.0.5:8180/"), or the host with its port ("10.0.0.5:8180",
    // "[::1]:8180"); a bare IPv6 address has several colons and stays as it is.
    const bool withScheme = typed.contains(QLatin1String("://"));
    const bool withPort
        = !withScheme && (typed.count(QLatin1Char(':')) == 1 || typed.startsWith(QLatin1Char('[')));
    if (!withScheme && !withPort)
        return QString();
    const QUrl url(withScheme ? typed : QStringLiteral("//") + typed, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    const bool plain = url.isValid() && !url.host().isEmpty() && url.userInfo().isEmpty() && !url.hasQuery()
        && !url.hasFragment() && (url.path().isEmpty() || url.path() == QLatin1String("/"))
        && (withScheme ? scheme == QLatin1String("http") || scheme == QLatin1String("https")
                       : url.port() > 0);
    if (!plain || url.port() == 0)
        return tr("В поле «Адрес» указан не адрес сервера. Введите в нём только имя компьютера или IP-адрес "
                  "(например, 192.168.0.10), номер порта — в поле «Порт», а HTTP или HTTPS выберите в поле "
                  "«Протокол».");
    ui->cbHost->setEditText(url.host());
    if (url.port() > 0)
        ui->cbPort->setEditText(QString::number(url.port()));
    if (withScheme) {
        cbScheme->setCurrentText(
            scheme == QLatin1String("https") ? PvConfig::HttpsScheme : PvConfig::HttpScheme);
        // Typed by the user, the scheme stands for this server.
        schemeServer = PvConfig::serverOf(url.host(), portFromForm());
    }
    return QString();
}

void ConfigFrame::forgetCashier()
{
    FsAuth shown;
    shown.setCashier(ui->cbCashier->currentText());
    shown.setClient(ui->leClientId->text());
    PvConfig config;
    if (!config.removeAuth(shown))
        return;
    loadCashiers(config);
}

void ConfigFrame::showCashierMenu(const QPoint& pos)
{
    QLineEdit* edit = ui->cbCashier->lineEdit();
    QMenu* menu = edit->createStandardContextMenu();
    menu->addSeparator();
    menu->addAction(actionForgetCashier);
    menu->exec(edit->mapToGlobal(pos));
    delete menu;
}

bool ConfigFrame::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->sbDocNo && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            ui->sbDocNo->interpretText();
            // As the button would: nothing while it cannot be pressed.
            ui->pbReturn->click();
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}

void ConfigFrame::prepareReturnRequest(QVariantMap document)
{
    if (!busy)
        emit requested(FsOperation::ReturnReceipt, document);
}

void ConfigFrame::request(FsOperation::Kind kind)
{
    // Buttons are off while busy; this also holds for a press already queued when they went off.
    if (!busy)
        emit requested(kind, {});
}

std::optional<FsRequest> ConfigFrame::requestFor(FsOperation::Kind kind, const QVariantMap& params)
{
    if (busy || kind == FsOperation::Unspecified)
        return std::nullopt;
    // The request goes out with the fields as the user sees them once any address typed as a URL
    // is taken apart and the scheme remembered for that server is shown; where that scheme
    // leaves HTTPS, nothing goes out before the user has seen so.
    const QString address = takeApartAddress();
    if (!address.isEmpty()) {
        Boxes::warn(this, tr("FS REQUEST"), address);
        return std::nullopt;
    }
    if (ui->cbHost->currentText() != registerHost)
        showRegisterOf(ui->cbHost->currentText());
    if (showRememberedScheme())
        return std::nullopt;
    FsRequest req = requestFromForm();
    FsOperation::of(kind).applyTo(req);
    if (kind == FsOperation::GetDocument)
        req.setParams({ { NumberParam, QVariant(static_cast<int>(ui->sbDocNo->value())) } });
    else
        req.setParams(params);
    QString problem;
    if (req.host().isEmpty())
        problem = tr("Не указан адрес сервера. Введите его в поле «Адрес» и повторите.");
    else if (req.port() == 0)
        problem = tr("Не указан порт сервера. Введите в поле «Порт» число от 1 до 65535 и повторите.");
    if (!problem.isEmpty()) {
        Boxes::warn(this, tr("FS REQUEST"), problem);
        return std::nullopt;
    }
    sentWords = FsOperation::of(kind).words(req);
    if (const RequestSignal signal = signalFor(kind))
        emit(this->*signal)(req);
    return req;
}

std::vector<std::pair<QPushButton*, FsOperation::Kind>> ConfigFrame::operationButtons() const
{
    return { { ui->pbStatus, FsOperation::Status }, { ui->pbCalcReport, FsOperation::SettlementReport },
        { ui->pbReturn, FsOperation::GetDocument }, { ui->pbCycleOpen, FsOperation::OpenShift },
        { ui->pbCycleClose, FsOperation::CloseShift }, { ui->pbCloseFs, FsOperation::CloseFiscalStorage } };
}

QString ConfigFrame::registerName() const
{
    const QString name = requestFromForm().registerName();
    return name.isEmpty() ? tr("(касса не указана)") : name;
}

void ConfigFrame::setBusy(bool on)
{
    busy = on;
    for (const auto& [button, kind] : operationButtons()) {
        Q_UNUSED(kind)
        button->setEnabled(!on);
    }
    ui->pbCancel->setVisible(on);
    ui->pbCancel->setEnabled(on);
    if (on) {
        noticeText.clear();
        ui->lBusy->setText(tr("Выполняется: %1…").arg(sentWords));
    } else {
        ui->lBusy->setText(noticeText);
    }
    ui->wBusy->setVisible(!ui->lBusy->text().isEmpty());
}

void ConfigFrame::showNotice(const QString& text)
{
    // Shown once the request has ended; the next request clears it.
    noticeText = text;
    if (!busy)
        setBusy(false);
}

void ConfigFrame::showRegister(const FsRequest& req)
{
    ui->cbHost->setEditText(req.host());
    ui->cbPort->setEditText(QString::number(req.port()));
    // The register and scheme come from |req|, not from what was last saved for the server.
    registerHost = req.host();
    schemeServer = PvConfig::serverOf(req.host(), req.port());
    if (!req.scheme().isEmpty())
        cbScheme->setCurrentText(req.scheme());
    const FsAuth wanted = req.auth();
    const FsAuth shown = authFromForm();
    if (shown.cashier() != wanted.cashier() || shown.client() != wanted.client()) {
        const int found = [&] {
            for (int i = 0; i < ui->cbCashier->count(); ++i) {
                const FsAuth saved(ui->cbCashier->itemData(i).toMap());
                if (saved.cashier() == wanted.cashier() && saved.client() == wanted.client())
                    return i;
            }
            return -1;
        }();
        if (found >= 0) {
            ui->cbCashier->setCurrentIndex(found);
            cashierChanged(found);
        } else {
            ui->cbCashier->setCurrentText(wanted.cashier());
            ui->lePassword->clear();
            ui->leClientId->setText(wanted.client());
        }
    }
    ui->leSerial->setText(req.serial());
    ui->leRegNumber->setText(req.regNumber());
    ui->leInn->setText(req.inn());
    fillStoredPasswords();
}

void ConfigFrame::cashierChanged(int idx)
{
    Q_UNUSED(idx)
    // A missing or non-map user data gives an empty record, which empties both fields.
    const FsAuth auth(ui->cbCashier->currentData().toMap());
    ui->lePassword->setText(auth.password());
    ui->leClientId->setText(auth.client());
}

void ConfigFrame::createStatusRequest()
{
    request(FsOperation::Status);
}

void ConfigFrame::createCycleOpenRequest()
{
    request(FsOperation::OpenShift);
}

void ConfigFrame::createCycleCloseRequest()
{
    request(FsOperation::CloseShift);
}

void ConfigFrame::createCalcReportRequest()
{
    request(FsOperation::SettlementReport);
}

void ConfigFrame::createFsCloseRequest()
{
    request(FsOperation::CloseFiscalStorage);
}

void ConfigFrame::createGetDocumentRequest()
{
    request(FsOperation::GetDocument);
}

void ConfigFrame::changeEvent(QEvent* e)
{
    QFrame::changeEvent(e);
    if (e->type() == QEvent::LanguageChange) {
        ui->retranslateUi(this);
        retranslateScheme();
        retranslateRememberPassword();
        secretStoreChanged();
    }
}

void ConfigFrame::retranslateScheme()
{
    labelScheme->setText(tr("Протокол"));
    cbScheme->setToolTip(tr("HTTP — без шифрования, как принято у фискального сервера. HTTPS — шифрованное "
                            "соединение с проверкой сертификата сервера; выбирайте его, если сервер "
                            "так настроен. Запоминается вместе с адресом."));
}

void ConfigFrame::retranslateRememberPassword()
{
    cbRememberPassword->setText(tr("Запомнить пароль"));
}

FsRequest ConfigFrame::requestFromForm() const
{
    // Texts go out as shown but for the address; the client and the server judge them.
    FsRequest req;
    req.setAuth(authFromForm());
    // Blanks around the address are never part of it (a pasted address often brings some).
    req.setHost(ui->cbHost->currentText().trimmed());
    req.setPort(portFromForm());
    req.setInn(ui->leInn->text());
    req.setSerial(ui->leSerial->text());
    req.setRegNumber(ui->leRegNumber->text());
    req.setScheme(cbScheme->currentText());
    return req;
}

FsAuth ConfigFrame::authFromForm() const
{
    FsAuth auth;
    auth.setClient(ui->leClientId->text());
    auth.setCashier(ui->cbCashier->currentText());
    auth.setPassword(ui->lePassword->text());
    return auth;
}

quint16 ConfigFrame::portFromForm() const
{
    // Empty or non-numeric text gives 0. The validator refuses a number above 65535; one set
    // by other means must not be cut to 16 bits (70000 to 4464, another port), so it gives 0.
    bool ok = false;
    const uint port = ui->cbPort->currentText().toUInt(&ok, 10);
    return ok && port <= 0xFFFF ? static_cast<quint16>(port) : quint16(0);
}
