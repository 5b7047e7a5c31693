#include "returnflow.h"

#include <QWidget>
#include <QtDebug>

#include "boxes.h"
#include "fiscaltags.h"
#include "fixedspinbox.h"
#include "httpsaccessmanager.h"
#include "journal.h"
#include "returncheck.h"
#include "returndialog.h"
#include "returnitems.h"
#include "returnledger.h"

namespace {

QString valueOf(const QVariantMap& body, int tag)
{
    QString value;
    for (const QVariant& p : body.value(QStringLiteral("fiscprops")).toList()) {
        const QVariantMap prop = p.toMap();
        if (Fiscal::tagOf(prop) == tag)
            value = prop.value(QStringLiteral("value")).toString().trimmed();
    }
    return value;
}

QString money(qint64 kopecks)
{
    return FixedSpinBox::textOf(kopecks, 2, 2);
}

QString sessionOf(const QVariantMap& body)
{
    return body.value(QStringLiteral("document")).toMap().value(QStringLiteral("sessionId")).toString();
}

} // namespace

ReturnFlow::ReturnFlow(QWidget* w, Journal* j, JournalDownloader* d)
    : QObject(w)
    , window(w)
    , journal(j)
    , downloader(d)
{
}

ReturnFlow::~ReturnFlow() = default;

bool ReturnFlow::isBusy() const
{
    return (check && check->isRunning()) || dialog;
}

bool ReturnFlow::openLedger()
{
    if (!journal->isOpen()) {
        warn(
            tr("Возврат не оформлен: журнал не открыт (%1), а без него программа не может проверить, что уже "
               "возвращено по чеку.")
                .arg(journal->lastError()));
        return false;
    }
    ledger = std::make_unique<ReturnLedger>(journal);
    return true;
}

void ReturnFlow::begin(
    const QVariantMap& r, const QString& proposedSession, const FsRequest& f, const QString& name)
{
    if (isBusy())
        return;
    receipt = r;
    sessionId = proposedSession;
    form = f;
    registerName = name;
    number = receipt.value(QStringLiteral("docNumber")).toInt();
    serial = valueOf(receipt, Fiscal::KktSerial);
    if (serial.isEmpty())
        serial = form.serial().trimmed();
    if (!openLedger())
        return;

    QVector<ReturnLedger::Record> unconfirmed;
    for (const ReturnLedger::Record& rec : ledger->records(serial, number)) {
        if (!rec.confirmed && !sent.values().contains(rec.id))
            unconfirmed.append(rec);
    }
    if (unconfirmed.isEmpty()) {
        offer();
        return;
    }
    // An earlier return of this receipt may or may not have been made: the register's documents
    // since then say which, before anything more is offered. The ledger is opened anew for each
    // return, and the check works on the one open now.
    delete check;
    check = new ReturnCheck(journal, downloader, ledger.get(), this);
    connect(check, &ReturnCheck::progress, this, [this](int n, int last) {
        emit busyText(
            tr("Прежний возврат по чеку ФД № %1 не подтверждён: загружено документов кассы %2 из %3")
                .arg(number)
                .arg(n)
                .arg(last));
    });
    connect(check, &ReturnCheck::finished, this, [this](bool ok, const QString& error) {
        emit busyText(QString());
        if (!ok) {
            warn(tr("Возврат по документу ФД № %1 не оформлен: прежний возврат по этому чеку не подтверждён, "
                    "и узнать у сервера, прошёл ли он, не удалось.\n\n%2\n\nПовторите, когда связь с "
                    "сервером восстановится.")
                     .arg(number)
                     .arg(error));
            return;
        }
        offer();
    });
    emit busyText(
        tr("Прежний возврат по чеку ФД № %1 не подтверждён: проверка документов кассы").arg(number));
    check->start(form, unconfirmed);
}

void ReturnFlow::offer()
{
    const QVector<ReturnLedger::Record> records = ledger->records(serial, number);
    const QVector<ReturnItems::Line> lines = ReturnItems::linesOf(receipt);
    const QVector<ReturnItems::Returned> returned = ReturnLedger::returnedOf(records, lines.size());
    bool anyLeft = false;
    for (int i = 0; i < lines.size(); ++i)
        anyLeft = anyLeft || lines.at(i).quantity > returned.at(i).quantity;
    if (!anyLeft) {
        Boxes::inform(window, tr("Оформить возврат"),
            lines.isEmpty()
                ? tr("В чеке ФД № %1 нет товаров: возвращать нечего.").arg(number)
                : tr("Чек ФД № %1 уже возвращён полностью: возвращать нечего, возврат не отправлен.")
                      .arg(number));
        return;
    }
    // Every return of a receipt gets a session of its own: the server answers a session it has
    // seen with the receipt it made then.
    QStringList used;
    for (const ReturnLedger::Record& rec : records)
        used << rec.sessionId;
    if (used.contains(sessionId)) {
        const QString base = sessionId;
        for (int n = records.size() + 1; used.contains(sessionId); ++n)
            sessionId = base + QLatin1Char('-') + QString::number(n);
    }

    dialog = new ReturnDialog(receipt, returned, ReturnLedger::paidBackOf(records), window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    ReturnDialog* d = dialog;
    connect(d, &QDialog::accepted, this, [this, d] { ask(d); });
    d->open();
}

void ReturnFlow::ask(ReturnDialog* d)
{
    const QVector<ReturnItems::Part> parts = d->parts();
    const ReturnItems::Payments split = d->split();
    const QVariantMap body = ReturnItems::request(receipt, sessionId, parts, split);

    ReturnLedger::Record record;
    record.serial = serial;
    record.receipt = number;
    record.sessionId = sessionId;
    record.after = qMax(number, qMax(ledger->lastKnownNumber(serial), journal->lastNumber(serial)));
    record.paid = split;
    record.parts = parts;
    const QVector<ReturnItems::Line> lines = ReturnItems::linesOf(receipt);
    for (const ReturnItems::Part& part : parts)
        record.names << lines.value(part.line).name;

    QString ways;
    if (split.cash > 0 && split.electronic > 0)
        ways = tr("наличными %1, безналичными %2").arg(money(split.cash), money(split.electronic));
    else if (split.electronic > 0)
        ways = tr("безналичными");
    else
        ways = tr("наличными");
    Boxes::ask(window, tr("Оформить возврат"),
        tr("Оформить возврат по документу ФД № %1 на сумму %2 на кассе %3?\n\nВернуть покупателю: %4.\n\n"
           "Возврат будет пробит на кассе и отменить его будет нельзя.")
            .arg(QString::number(number), money(split.total()), registerName, ways),
        [this, record, body] {
            if (!ledger) {
                warn(tr("Возврат не отправлен: журнал возвратов закрыт."));
                return;
            }
            const qint64 id = ledger->add(record);
            if (id == 0) {
                warn(tr("Возврат не отправлен: его не удалось записать в журнал возвратов (%1).")
                         .arg(ledger->lastError()));
                return;
            }
            sent.insert(record.sessionId, id);
            emit send(body);
        });
}

void ReturnFlow::onResult(const FsOutcome& outcome)
{
    if (outcome.operation() != FsOperation::ReturnReceipt)
        return;
    const QString session = sessionOf(outcome.request().params());
    if (!sent.contains(session) || !ledger)
        return;
    const qint64 id = sent.take(session);
    const int made
        = outcome.result().value(QStringLiteral("data")).toMap().value(QStringLiteral("docNumber")).toInt();
    // Success without the receipt: most likely made, but only the register's documents can say.
    if (made > 0)
        ledger->confirm(id, made);
}

void ReturnFlow::onFailure(const FsError& error)
{
    if (error.operation() != FsOperation::ReturnReceipt)
        return;
    const QString session = sessionOf(error.request().params());
    if (!sent.contains(session) || !ledger)
        return;
    const qint64 id = sent.take(session);
    // Refused: nothing went back. Otherwise it stays not confirmed until the documents say.
    if (!HttpsAccessManager::outcomeUnknown(error))
        ledger->remove(id);
}

void ReturnFlow::warn(const QString& text)
{
    qWarning().noquote() << "return:" << text;
    Boxes::warn(window, tr("FS REQUEST"), text);
}
