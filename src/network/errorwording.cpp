/*
 * Turns a failed request into Russian wording for the cashier, without keeping state. of() joins
 * two independent decisions: text() picks the message by where the record's code came from, and
 * note() adds a warning when repeating the operation could do it twice. The other builders make
 * whole messages from the values they are given; those of silenceText() and deadlineText() are
 * stored in an error record as its description, and text() later hands them back unchanged.
 */
#include "errorwording.h"

#include "abstracthttpsreplyhandler.h"
#include "httpsaccessmanager.h"

#include <QLocale>
#include <QNetworkReply>

namespace {

// Divides as a double to keep fractions, written with the Russian decimal comma: 1500 gives "1,5",
// 30000 gives "30".
QString seconds(int milliseconds)
{
    return QLocale(QLocale::Russian).toString(milliseconds / 1000.0);
}

} // namespace

QString ErrorWording::Words::joined() const
{
    return note.isEmpty() ? text : text + QStringLiteral("\n\n") + note;
}

ErrorWording::Words ErrorWording::of(const FsError& err)
{
    return { text(err), note(err) };
}

QString ErrorWording::serverOf(const FsRequest& req)
{
    if (req.host().isEmpty())
        return tr("(адрес не указан)");
    return FsRequest::serverOf(req.host(), req.port());
}

QString ErrorWording::text(const FsError& fsError)
{
    const QVariantMap err = fsError.record();
    const bool coded = err.contains(QStringLiteral("result"));
    const qlonglong code = fsError.code();
    // Checked first, so a cancelled request reads the same whatever description its record
    // carries.
    if (coded && code == RequestCanceledError)
        return tr("Запрос отменён.");
    // Only a record made from the network layer's code has nothing but a code and a text.
    const bool network = coded && err.size() <= 2 && code > 0 && code < NoReplyError;
    const QString server = serverOf(fsError.request());
    QString description;
    for (const QString& key : { QStringLiteral("resultDescription"), QStringLiteral("errorMessage") }) {
        description = err.value(key).toString();
        if (!description.isEmpty())
            break;
    }

    if (network) {
        // The network layer's text (partly English, with the whole URL) stays in the log.
        switch (code) {
        // Must be caught before the ranges below: its value, 204, would otherwise fall among the
        // refused requests from 201 up.
        case QNetworkReply::AuthenticationRequiredError:
            return tr("Неверный телефон кассира или пароль. Проверьте их и повторите запрос.");
        case QNetworkReply::ConnectionRefusedError:
        case QNetworkReply::HostNotFoundError:
            return tr("Сервер недоступен по адресу %1. Проверьте адрес и порт и что сервер запущен.")
                .arg(server);
        case QNetworkReply::OperationCanceledError:
            // The client's own timeout texts, from silenceText() or deadlineText().
            if (!description.isEmpty())
                return description;
            // Without a description the code, 5, is below every range tested further on and ends
            // as a lost connection.
            break;
        case QNetworkReply::SslHandshakeFailedError:
            return tr(
                "Не удалось установить защищённое соединение с сервером %1. Проверьте адрес и порт сервера.")
                .arg(server);
        default:
            break;
        }
        // The ranges are open upwards, so they must be tested from the highest down. These are
        // Qt's numbers, not HTTP statuses: HTTP 503 arrives as 403 and passes the first test, at
        // 401; HTTP 404 arrives as 203, fails 401 and 301, and is caught at 201.
        if (code >= QNetworkReply::InternalServerError)
            return tr(
                "Сервер не смог выполнить запрос (ошибка на стороне сервера). Повторите запрос позже; если "
                "ошибка повторится, сообщите администратору сервера.");
        if (code >= QNetworkReply::ProtocolUnknownError)
            return tr("Сервер %1 ответил не так, как отвечает фискальный сервер. Проверьте адрес и порт.")
                .arg(server);
        if (code >= QNetworkReply::ContentAccessDenied)
            return tr(
                "Сервер отклонил запрос: такой операции на нём нет или к ней нет доступа. Проверьте адрес и "
                "порт сервера и повторите.");
        // Codes below 201 without a case of their own end here, such as a connection closed by the
        // server (2) or a refusing proxy (101).
        return tr(
            "Нет связи с сервером %1: соединение прервалось. Проверьте связь с сервером и повторите запрос.")
            .arg(server);
    }
    // Some records carry no description (a status reply without the status, a reply nobody
    // asked for): an empty warning would tell the user nothing.
    if (description.isEmpty())
        return tr("Сервер вернул ответ без ожидаемых данных и без описания ошибки. Повторите запрос; если "
                  "ошибка повторится, сообщите администратору сервера.");
    return description;
}

// Both conditions are needed: a request that changes nothing can simply be sent again, and a
// failure whose outcome is known leaves nothing to check.
QString ErrorWording::note(const FsError& err)
{
    if (!FsOperation::of(err.operation()).changesRegister() || !HttpsAccessManager::outcomeUnknown(err))
        return QString();
    return tr("Операция могла быть выполнена. Прежде чем повторять её, проверьте статус кассы или получите "
              "документ.");
}

QString ErrorWording::silenceText(int milliseconds)
{
    return tr("Сервер не ответил за %1 с. Проверьте связь с сервером и повторите запрос.")
        .arg(seconds(milliseconds));
}

QString ErrorWording::deadlineText(int milliseconds)
{
    return tr("Сервер не передал ответ целиком за %1 с. Проверьте связь с сервером и повторите запрос.")
        .arg(seconds(milliseconds));
}

// note() does not serve here, since the server has reported success: the wording moves from "may
// have been" to "most likely" carried out, and only an operation that leaves the register alone is
// advised to be repeated at once.
QString ErrorWording::noDocumentText(const FsRequest& req)
{
    const FsOperation& operation = FsOperation::of(req.operation());
    const QString text = tr("Сервер ответил на запрос «%1», но не прислал документ: показать нечего.")
                             .arg(operation.words(req));
    // The server said it went well: the register has most likely done it.
    if (operation.changesRegister())
        return text + QLatin1Char(' ')
            + tr("Операция, скорее всего, выполнена. Прежде чем повторять её, проверьте статус кассы или "
                 "получите документ.");
    return text + QLatin1Char(' ')
        + tr("Повторите запрос; если ошибка повторится, сообщите администратору сервера.");
}

// |kind| decides which arguments are shown: both fingerprints for TlsChanged, the present one
// alone for TlsUntrusted, and |errors| for any other value, where |namedFor| is ignored. The port
// is cut at the last colon, so "host:8443" is named as "host", and a |server| without a colon
// stays whole.
QString ErrorWording::tlsText(const QString& kind, const QString& server, const QString& trustedFingerprint,
    const QString& fingerprint, const QStringList& errors, const QStringList& namedFor)
{
    // A certificate for another name is what a server that pretends to be this one shows.
    const QString otherName = namedFor.isEmpty()
        ? QString()
        : tr("\nВнимание: сертификат выдан не на адрес %1, а на %2. Это может быть другой сервер.")
              .arg(server.left(server.lastIndexOf(QLatin1Char(':'))), namedFor.join(QStringLiteral(", ")));
    if (kind == HttpsAccessManager::TlsChanged)
        return tr("Внимание: сертификат сервера %1 не тот, что был принят раньше, и соединение отклонено. "
                  "Так бывает, когда кто-то выдаёт себя за сервер, чтобы перехватить пароль кассира.\n"
                  "Принятый отпечаток SHA-256: %2\nНынешний: %3")
                   .arg(server, trustedFingerprint, fingerprint)
            + otherName;
    if (kind == HttpsAccessManager::TlsUntrusted)
        return tr("Сервер %1 предъявил собственный сертификат, за который не ручается ни один центр "
                  "сертификации этой системы.\nОтпечаток SHA-256: %2")
                   .arg(server, fingerprint)
            + otherName;
    return tr("Сертификат сервера %1 не прошёл проверку, соединение отклонено: %2")
        .arg(server, errors.join(QStringLiteral("; ")));
}
