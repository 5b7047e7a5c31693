// What the cashier reads for each kind of failed request: one table of error records, as the
// client makes them, with the operation they were for.

#include <QNetworkReply>
#include <QTest>

#include "abstracthttpsreplyhandler.h"
#include "errorwording.h"
#include "httpsaccessmanager.h"
#include "literals.h"

namespace {

// Written out here a second time on purpose of comparison: the test holds the full wording, so a
// change to the note has to be made here as well.
const QString MayHaveBeenDone
    = "Операция могла быть выполнена. Прежде чем повторять её, проверьте статус кассы "
      "или получите документ."_s;

// A record as the client builds it from a code and its text.
QVariantMap coded(qint64 code, const QString& description)
{
    // The code is a qint64 so that Qt's network errors, the client's own codes and sums with
    // ServerErrorOffset all enter the record as one type.
    return { { "result"_s, QVariant(code) }, { "resultDescription"_s, description } };
}

} // namespace

class tst_ErrorWording : public QObject {
    Q_OBJECT

private slots:
    void words_data();
    void words();
};

// The text follows from the error, while the note depends on the error and the operation together:
// it is expected where an operation that changes something may have reached the server. The Status
// rows never expect it, as asking for a status changes nothing.
void tst_ErrorWording::words_data()
{
    QTest::addColumn<QVariantMap>("record");
    QTest::addColumn<FsOperation::Kind>("operation");
    QTest::addColumn<QString>("host"); // the request went to host:8180
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("note"); // the "may have been done" note follows

    const QString english = "Connection refused"_s; // the network layer's own text, never shown
    // Opening a shift changes the register's state, yet no note follows: a request turned down for
    // its credentials was not carried out.
    QTest::newRow("wrong password")
        << coded(QNetworkReply::AuthenticationRequiredError, english) << FsOperation::OpenShift << "fs.test"_s
        << "Неверный телефон кассира или пароль. Проверьте их и повторите запрос."_s << false;
    // A refusal may be that of a request the network layer sent again after delivering it.
    QTest::newRow("refused, with the request's own server")
        << coded(QNetworkReply::ConnectionRefusedError, english) << FsOperation::CloseShift << "fs.test"_s
        << "Сервер недоступен по адресу fs.test:8180. Проверьте адрес и порт и что сервер запущен."_s << true;
    QTest::newRow("host not found")
        << coded(QNetworkReply::HostNotFoundError, english) << FsOperation::Status << "nowhere.test"_s
        << "Сервер недоступен по адресу nowhere.test:8180. Проверьте адрес и порт и что сервер запущен."_s
        << false;
    // With an empty host the placeholder replaces the whole address, port included, although
    // words() sets port 8180 for this row too.
    QTest::newRow("refused, a request without a server")
        << coded(QNetworkReply::ConnectionRefusedError, english) << FsOperation::Unspecified << QString()
        << "Сервер недоступен по адресу (адрес не указан). Проверьте адрес и порт и что сервер запущен."_s
        << false;
    // Silence and a passed deadline share one network code, so the record's description has to
    // tell them apart and carry the time: 1000 ms reads as 1 с.
    QTest::newRow("silence, status")
        << coded(QNetworkReply::OperationCanceledError, ErrorWording::silenceText(1000))
        << FsOperation::Status << "fs.test"_s
        << "Сервер не ответил за 1 с. Проверьте связь с сервером и повторите запрос."_s << false;
    // The same failure as in the row above, but the shift may have been opened with only the
    // answer missing, so the note is due.
    QTest::newRow("silence, open shift")
        << coded(QNetworkReply::OperationCanceledError, ErrorWording::silenceText(30000))
        << FsOperation::OpenShift << "fs.test"_s
        << "Сервер не ответил за 30 с. Проверьте связь с сервером и повторите запрос."_s << true;
    // 2500 ms becomes 2,5 with a decimal comma, so fractions of a second are neither rounded away
    // nor written with a point.
    QTest::newRow("deadline, return")
        << coded(QNetworkReply::OperationCanceledError, ErrorWording::deadlineText(2500))
        << FsOperation::ReturnReceipt << "fs.test"_s
        << "Сервер не передал ответ целиком за 2,5 с. Проверьте связь с сервером и повторите запрос."_s
        << true;
    // The connection broke once the request was out, so the server may have made the report before
    // the answer was lost.
    QTest::newRow("connection lost after sending, report")
        << coded(QNetworkReply::RemoteHostClosedError, english) << FsOperation::SettlementReport
        << "fs.test"_s
        << "Нет связи с сервером fs.test:8180: соединение прервалось. Проверьте связь с сервером и повторите "
           "запрос."_s
        << true;
    // The handshake comes before any HTTP data, so the request was never sent. Even closing the
    // fiscal storage, which changes state, needs no note.
    QTest::newRow("TLS handshake")
        << coded(QNetworkReply::SslHandshakeFailedError, english) << FsOperation::CloseFiscalStorage
        << "fs.test"_s
        << "Не удалось установить защищённое соединение с сервером fs.test:8180. Проверьте адрес и порт "
           "сервера."_s
        << false;
    // A 500 does not say how far the server got before it failed, so the shift may be closed
    // already.
    QTest::newRow("HTTP 500, close shift")
        << coded(QNetworkReply::InternalServerError, english) << FsOperation::CloseShift << "fs.test"_s
        << "Сервер не смог выполнить запрос (ошибка на стороне сервера). Повторите запрос позже; если ошибка "
           "повторится, сообщите администратору сервера."_s
        << true;
    QTest::newRow("not a fiscal server")
        << coded(QNetworkReply::ProtocolFailure, english) << FsOperation::Status << "fs.test"_s
        << "Сервер fs.test:8180 ответил не так, как отвечает фискальный сервер. Проверьте адрес и порт."_s
        << false;
    // Unlike the 500 above, a 404 means that the server found nothing to run, so a return gets no
    // note.
    QTest::newRow("HTTP 404, return")
        << coded(QNetworkReply::ContentNotFoundError, english) << FsOperation::ReturnReceipt << "fs.test"_s
        << "Сервер отклонил запрос: такой операции на нём нет или к ней нет доступа. Проверьте адрес и порт "
           "сервера и повторите."_s
        << false;
    QTest::newRow("cancelled, status")
        << coded(RequestCanceledError, "Запрос отменён"_s) << FsOperation::Status << "fs.test"_s
        << "Запрос отменён."_s << false;
    // Cancelling ends the wait on the client's side only; a request already sent may still be
    // carried out. The status row above has the same code and text but nothing to warn about.
    QTest::newRow("cancelled, close fiscal storage")
        << coded(RequestCanceledError, "Запрос отменён"_s) << FsOperation::CloseFiscalStorage << "fs.test"_s
        << "Запрос отменён."_s << true;
    // The record's description is shown unchanged, without advice or even a full stop added. An
    // answer did come, but as nobody can read it, the outcome stays unknown.
    QTest::newRow("unreadable answer, open shift")
        << coded(JsonParseError, "Ответ сервера не читается"_s) << FsOperation::OpenShift << "fs.test"_s
        << "Ответ сервера не читается"_s << true;

    // The server's own words go to the cashier as they came; it has said what it did.
    QTest::newRow("server's own error, close shift")
        << coded(qint64(ServerErrorOffset) + 22, "Смена уже закрыта"_s) << FsOperation::CloseShift
        << "fs.test"_s
        << "Смена уже закрыта"_s << false;
    // The record holds two descriptions, and the outer one with its code in brackets is the one
    // shown. The server has reported the outcome itself, so no note follows.
    QTest::newRow("document with an error, return")
        << QVariantMap { { "result"_s, 8 }, { "resultDescription"_s, "[8] : Документ № 9 не найден в ФН"_s },
               { "message"_s, QVariantMap { { "resultDescription"_s, "Документ № 9 не найден в ФН"_s } } } }
        << FsOperation::ReturnReceipt << "fs.test"_s
        << "[8] : Документ № 9 не найден в ФН"_s << false;
    // Shared by the next two rows, which differ in the note: a status reply lacking its data
    // leaves nothing in doubt, while an empty reply to opening a shift does not tell whether the
    // shift was opened.
    const QString noData
        = "Сервер вернул ответ без ожидаемых данных и без описания ошибки. Повторите запрос; "
          "если ошибка повторится, сообщите администратору сервера."_s;
    QTest::newRow("status reply without the status")
        << QVariantMap { { "other"_s, 1 } } << FsOperation::Status << "fs.test"_s << noData << false;
    QTest::newRow("reply without anything, open shift")
        << QVariantMap() << FsOperation::OpenShift << "fs.test"_s << noData << true;
    // This record uses errorCode and errorMessage instead of result and resultDescription, and it
    // belongs to no operation or host; its message still has to come through whole.
    QTest::newRow("reply nobody asked for")
        << QVariantMap { { "errorCode"_s, -1 },
               { "errorMessage"_s,
                   "Пришёл ответ на запрос, которого программа не отправляла; он не принят."_s } }
        << FsOperation::Unspecified << QString()
        << "Пришёл ответ на запрос, которого программа не отправляла; он не принят."_s << false;
    // What the TLS checks found is in the record and in its own text, which is shown as it is.
    const QString changed
        = ErrorWording::tlsText(HttpsAccessManager::TlsChanged, "fs.test:8180"_s, "AA:BB"_s, "CC:DD"_s, {});
    // The code is that of the plain handshake row, where a general text replaces the description.
    // Here the TLS details in the record must keep the description in place. As changed is both
    // input and expected text, the row proves that it is passed on, not how tlsText words it.
    QVariantMap tls = coded(QNetworkReply::SslHandshakeFailedError, changed);
    tls.insert("tlsProblem"_s, HttpsAccessManager::TlsChanged);
    tls.insert("tlsServer"_s, "fs.test:8180"_s);
    QTest::newRow("certificate changed") << tls << FsOperation::Status << "fs.test"_s << changed << false;
}

// Each row is checked in three ways: the text, the note, and both joined as one message.
void tst_ErrorWording::words()
{
    QFETCH(QVariantMap, record);
    QFETCH(FsOperation::Kind, operation);
    QFETCH(QString, host);
    QFETCH(QString, text);
    QFETCH(bool, note);

    FsRequest req;
    // The kind of operation reaches ErrorWording only through the request inside FsError, so it is
    // applied to the request before the error is built.
    FsOperation::of(operation).applyTo(req);
    req.setHost(host);
    req.setPort(8180);
    const ErrorWording::Words words = ErrorWording::of(FsError(req, record));
    QCOMPARE(words.text, text);
    QCOMPARE(words.note, note ? MayHaveBeenDone : QString());
    // Without a note the joined form must equal the text alone, with no blank lines left at its
    // end.
    QCOMPARE(words.joined(), note ? text + "\n\n"_s + MayHaveBeenDone : text);
}

QTEST_GUILESS_MAIN(tst_ErrorWording)
#include "tst_errorwording.moc"
