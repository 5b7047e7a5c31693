/*
 * Takes a return for a receipt from the first check to the server's answer. begin() opens the
 * ledger and brings the register's documents up to date, offer() shows what is left to return, and
 * ask() confirms the choice, reserves it in the ledger and emits it for sending. onResult() and
 * onFailure() then settle the reservation. The session id ties the steps together: it is in the
 * request, in the ledger record and is the key of the sent returns. A record whose outcome stays
 * unknown is left unconfirmed, and the next begin() for that receipt looks it up.
 */
#include "returnflow.h"

#include <QMessageBox>
#include <QRandomGenerator>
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
#include "returnhistory.h"
#include "returnledger.h"
#include "returnreceipt.h"

namespace {

// The loop doesn't stop at the first match, so the last property with the tag wins; the result is
// empty when there is none.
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

// Reads the session from a request's parameters, which is how an outcome finds its record among
// the sent returns.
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

// Defined here, where ReturnLedger is a complete type, as the owning pointer needs to delete it.
ReturnFlow::~ReturnFlow() = default;

// The dialog counts while it exists, even when hidden behind the question. A return already sent
// doesn't count, so another may begin before its outcome is in.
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

void ReturnFlow::begin(const QVariantMap& r, const QString& proposed, const FsRequest& f, const QString& name)
{
    if (isBusy())
        return;
    receipt = r;
    proposedSession = proposed;
    form = f;
    registerName = name;
    number = receipt.value(QStringLiteral("docNumber")).toInt();
    // The receipt's own serial goes first; the form's stands in when the receipt has none. Ledger
    // and journal are both searched by it.
    serial = valueOf(receipt, Fiscal::KktSerial);
    if (serial.isEmpty())
        serial = form.serial().trimmed();
    if (!openLedger())
        return;

    QVector<ReturnLedger::Record> unconfirmed;
    for (const ReturnLedger::Record& rec : ledger->records(serial, number)) {
        // Returns this program still awaits an answer for are left out: onResult() or onFailure()
        // will settle them.
        if (!rec.confirmed && !sent.contains(rec.sessionId))
            unconfirmed.append(rec);
    }
    // What has gone back is what the register's documents say, made here or elsewhere: the
    // journal is brought up to date from the receipt on before anything is offered, and an
    // earlier return whose outcome was unknown is looked up among the documents on the way. The
    // ledger is opened anew for each return, and the check works on the one open now.
    delete check;
    check = new ReturnCheck(journal, downloader, ledger.get(), this);
    // Chooses the wording alone; the documents are loaded either way.
    const bool looking = !unconfirmed.isEmpty();
    connect(check, &ReturnCheck::progress, this, [this, looking](int n, int last) {
        emit busyText(looking
                ? tr("Прежний возврат по чеку ФД № %1 не подтверждён: загружено документов кассы %2 из %3")
                      .arg(number)
                      .arg(n)
                      .arg(last)
                : tr("Возврат по чеку ФД № %1: загрузка возвратов кассы, документов %2 из %3")
                      .arg(number)
                      .arg(n)
                      .arg(last));
    });
    connect(check, &ReturnCheck::finished, this, [this, looking](bool ok, const QString& error) {
        emit busyText(QString());
        // Without the documents nothing is offered, since what has already gone back can't be
        // told.
        if (!ok) {
            warn((looking
                    ? tr("Возврат по документу ФД № %1 не оформлен: прежний возврат по этому чеку не "
                         "подтверждён, и узнать у сервера, прошёл ли он, не удалось.\n\n%2\n\nПовторите, "
                         "когда связь с сервером восстановится.")
                    : tr("Возврат по документу ФД № %1 не оформлен: не удалось загрузить документы кассы, "
                         "по которым видно, что уже возвращено по этому чеку.\n\n%2\n\nПовторите, когда "
                         "связь с сервером восстановится."))
                     .arg(number)
                     .arg(error));
            return;
        }
        offer();
    });
    emit busyText(looking
            ? tr("Прежний возврат по чеку ФД № %1 не подтверждён: проверка документов кассы").arg(number)
            : tr("Возврат по чеку ФД № %1: загрузка возвратов кассы").arg(number));
    // A return is numbered after its receipt, so for receipt 120 the check starts at document 121.
    check->start(form, serial, number + 1, unconfirmed);
}

// Gives the session id for this attempt. The proposed one is kept if it isn't empty, differs from
// the one offered for the receipt and is in no ledger record. Otherwise a random ending is added,
// so that the server doesn't take a new return for an earlier one.
QString ReturnFlow::attemptSession(const QVector<ReturnLedger::Record>& records) const
{
    const QString offered = ReturnReceipt::offerFor({ { QStringLiteral("data"), receipt } }).sessionId;
    bool used = false;
    for (const ReturnLedger::Record& rec : records)
        used = used || rec.sessionId == proposedSession;
    if (!proposedSession.isEmpty() && proposedSession != offered && !used)
        return proposedSession;
    static const char letters[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    QString attempt;
    // The array's closing zero is not a letter: 37 bytes less one gives indexes 0 to 35.
    for (int i = 0; i < AttemptLength; ++i)
        attempt += QLatin1Char(letters[QRandomGenerator::system()->bounded(int(sizeof letters) - 1)]);
    const QString base = proposedSession.isEmpty() ? offered : proposedSession;
    // The base is cut rather than the ending, which makes the id differ. With a limit of 20 and an
    // ending of 6, the base keeps 13 characters: 13 + 1 + 6 = 20.
    return base.left(MaxSessionLength - AttemptLength - 1) + QLatin1Char('-') + attempt;
}

void ReturnFlow::offer()
{
    // Read again, because the check has worked on this ledger since begin() looked.
    const QVector<ReturnLedger::Record> records = ledger->records(serial, number);
    const QVector<ReturnItems::Line> lines = ReturnItems::linesOf(receipt);
    const ReturnHistory::Returned back = ReturnHistory::returnedOf(
        ReturnHistory::madeFrom(journal, serial, number, receipt, records), records, lines.size());
    // One line with something left is enough: 3 sold and 2 returned leaves 1. A receipt with no
    // lines ends up here as false too, and gets its own message.
    bool anyLeft = false;
    for (int i = 0; i < lines.size(); ++i)
        anyLeft = anyLeft || lines.at(i).quantity > back.lines.at(i).quantity;
    if (!anyLeft) {
        Boxes::inform(window, tr("Оформить возврат"),
            lines.isEmpty()
                ? tr("В чеке ФД № %1 нет товаров: возвращать нечего.").arg(number)
                : tr("Чек ФД № %1 уже возвращён полностью: возвращать нечего, возврат не отправлен.")
                      .arg(number));
        return;
    }
    // Chosen once per dialog, so going back from the question and accepting again keeps the same
    // session.
    sessionId = attemptSession(records);

    dialog = new ReturnDialog(receipt, back.lines, back.paid, window);
    dialog->setWindowModality(Qt::WindowModal);
    ReturnDialog* d = dialog;
    // Accepting just hides the dialog; it is kept until the question is answered, as a no shows it
    // again. Rejecting deletes it.
    connect(d, &QDialog::accepted, this, [this, d] { ask(d); });
    connect(d, &QDialog::rejected, d, &QObject::deleteLater);
    d->open();
}

void ReturnFlow::ask(ReturnDialog* d)
{
    const QVector<ReturnItems::Part> parts = d->parts();
    const ReturnItems::Payments split = d->split();
    // Built from the same session, parts and payments as the record below, so what is sent and
    // what is recorded agree.
    const QVariantMap body = ReturnItems::request(receipt, sessionId, parts, split);

    ReturnLedger::Record record;
    record.serial = serial;
    record.receipt = number;
    record.sessionId = sessionId;
    // The highest document number known before sending; the new return must come out above it.
    // With receipt 120, 130 in the ledger and 128 in the journal, this is 130.
    record.after = qMax(number, qMax(ledger->lastKnownNumber(serial), journal->lastNumber(serial)));
    record.paid = split;
    record.parts = parts;
    const QVector<ReturnItems::Line> lines = ReturnItems::linesOf(receipt);
    QStringList items;
    for (const ReturnItems::Part& part : parts) {
        const ReturnItems::Line line = lines.value(part.line);
        record.names << line.name;
        items << tr("%1 — %2 на %3")
                     .arg(line.name, FixedSpinBox::textOf(part.quantity, 3, line.weighed ? 3 : 0),
                         money(part.sum));
    }

    // Amounts are named just when the money is split between both ways; otherwise the total in the
    // question already says it.
    QString ways;
    if (split.cash > 0 && split.electronic > 0)
        ways = tr("наличными %1, безналичными %2").arg(money(split.cash), money(split.electronic));
    else if (split.electronic > 0)
        ways = tr("безналичными");
    else
        ways = tr("наличными");
    // The values are given in one arg() call, which replaces them in a single pass, so a percent
    // sign with a digit in an item's name is left alone. The items are %5 and the ways %4,
    // although they appear the other way round.
    QMessageBox* question = Boxes::ask(window, tr("Оформить возврат"),
        tr("Оформить возврат по документу ФД № %1 на сумму %2 на кассе %3?\n\n%5\n\nВернуть покупателю: "
           "%4.\n\n"
           "Возврат будет пробит на кассе и отменить его будет нельзя.")
            .arg(QString::number(number), money(split.total()), registerName, ways,
                items.join(QLatin1Char('\n'))),
        [this, record, body, d] {
            // After a yes the dialog goes in every case, also when the return is then held back by
            // one of the checks below.
            d->deleteLater();
            if (!ledger) {
                warn(tr("Возврат не отправлен: журнал возвратов закрыт."));
                return;
            }
            // Reserved before it goes: another copy of the program returning from this receipt
            // now finds it under way.
            ReturnLedger::Record other;
            ReturnLedger::Record reserved = record;
            // Two results mean nothing was reserved: ReturnTaken when another return of this
            // receipt is under way, with its record in other, and 0 when the ledger couldn't be
            // written.
            reserved.id = ledger->reserve(record, &other);
            if (reserved.id == Journal::ReturnTaken) {
                warn(tr("Возврат не отправлен: по чеку ФД № %1 уже оформляется другой возврат (сессия %2), "
                        "и его результат ещё не известен. Дождитесь его и повторите возврат: будет "
                        "предложено то, что останется.")
                         .arg(number)
                         .arg(other.sessionId));
                return;
            }
            if (reserved.id == 0) {
                warn(tr("Возврат не отправлен: его не удалось записать в журнал возвратов (%1).")
                         .arg(ledger->lastError()));
                return;
            }
            // Entered before the signal, so an answer that came during it would find its record.
            // The copy carries the ledger id, needed later to confirm or remove it.
            sent.insert(reserved.sessionId, reserved);
            emit send(body);
        });
    // "Нет" goes back to the choice as it was.
    QPointer<ReturnDialog> back = d;
    connect(question, &QMessageBox::finished, this, [question, back] {
        if (back && question->clickedButton() != question->button(QMessageBox::Yes))
            back->open();
    });
}

void ReturnFlow::onResult(const FsOutcome& outcome)
{
    if (outcome.operation() != FsOperation::ReturnReceipt)
        return;
    const QString session = sessionOf(outcome.request().params());
    // A session that isn't among the sent ones was not sent from here or is already settled.
    if (!sent.contains(session) || !ledger)
        return;
    const ReturnLedger::Record record = sent.take(session);
    const int made
        = outcome.result().value(QStringLiteral("data")).toMap().value(QStringLiteral("docNumber")).toInt();
    // Success without the receipt: most likely made, but only the register's documents can say.
    if (made <= 0)
        return;
    // Only the return sent confirms it: a server that answers a session it has seen with the
    // receipt it made then gives an older document, with other items.
    if (made > record.after && ReturnCheck::matches(outcome.result(), record)) {
        // Another copy's look at the documents may have taken it for one not made while it was
        // on its way: written again, confirmed.
        bool kept = false;
        for (const ReturnLedger::Record& r : ledger->records(record.serial, record.receipt))
            kept = kept || r.id == record.id;
        // A record written again gets a new id, and that is the one to confirm.
        const qint64 id = kept ? record.id : ledger->add(record);
        if (id > 0)
            ledger->confirm(id, made);
        return;
    }
    // This answer doesn't stand for the return sent, so the reservation is dropped and no longer
    // blocks another attempt.
    ledger->remove(record.id);
    warn((made <= record.after
                 ? tr("Сервер ответил на возврат по чеку ФД № %1 прежним документом, ФД № %2: новый возврат "
                      "не пробит.")
                 : tr("Сервер ответил на возврат по чеку ФД № %1 документом ФД № %2, который не совпадает с "
                      "отправленным возвратом (товары, количества, суммы): он не принят как этот возврат."))
             .arg(record.receipt)
             .arg(made)
        + QStringLiteral("\n\n")
        + tr(
            "Как возвращённое ничего не записано; деньги покупателю по этому ответу не возвращайте. Откройте "
            "возврат по чеку заново: будет предложено то, что осталось по документам кассы."));
}

void ReturnFlow::onFailure(const FsError& error)
{
    if (error.operation() != FsOperation::ReturnReceipt)
        return;
    const QString session = sessionOf(error.request().params());
    if (!sent.contains(session) || !ledger)
        return;
    const ReturnLedger::Record record = sent.take(session);
    // Refused: nothing went back. Otherwise it stays not confirmed until the documents say.
    if (!HttpsAccessManager::outcomeUnknown(error))
        ledger->remove(record.id);
}

void ReturnFlow::warn(const QString& text)
{
    // Logged as well as shown; noquote() keeps the message's line breaks from being escaped.
    qWarning().noquote() << "return:" << text;
    Boxes::warn(window, tr("FS REQUEST"), text);
}
