#include "replyreader.h"

#include "abstracthttpsreplyhandler.h"
#include "auxkitcore.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QLoggingCategory>

#include <limits>

namespace {

// The texts stay under the client's name, where the translations have always looked for them.
QString tr(const char* text)
{
    return QCoreApplication::translate("HttpsAccessManager", text);
}

// The whole document only where asked for (QT_LOGGING_RULES="parvelin.document.debug=true"): a
// large one would otherwise write megabytes of log.
Q_LOGGING_CATEGORY(lcDocument, "parvelin.document", QtInfoMsg)

// The value as the server sent it, in JSON; a long one cut, since it goes into the log line and
// the error text.
QString asSent(const QVariant& value)
{
    const QByteArray json
        = QJsonDocument(QJsonArray { QJsonValue::fromVariant(value) }).toJson(QJsonDocument::Compact);
    const QString text = QString::fromUtf8(json.mid(1, json.size() - 2));
    return text.size() > 100 ? text.left(99) + QChar(0x2026) : text;
}

// The object under "document". Only a "result" that is the whole number 0, or none, is success;
// any other makes the document an error record whose text carries the code (as sent where it is
// no number that fits) and the server's message. A "document" that is no object is an error too.
bool takeDocument(const QVariant& data, QVariantMap& doc)
{
    const QVariantMap reply = data.toMap();
    const auto found = reply.constFind(QStringLiteral("document"));
    if (found != reply.constEnd() && found->type() != QVariant::Map) {
        qWarning() << "\"document\" is" << found->typeName() << "not an object";
        doc.clear();
        doc.insert(QStringLiteral("result"), int(ResultTypeError));
        doc.insert(QStringLiteral("resultDescription"),
            tr("Сервер прислал документ в неверном виде, показать его нельзя. Повторите "
               "запрос; если ошибка повторится, сообщите администратору сервера."));
        return false;
    }
    doc = found == reply.constEnd() ? QVariantMap() : found->toMap();

    const QVariantMap body = doc.value(QStringLiteral("data")).toMap();
    const auto result = doc.constFind(QStringLiteral("result"));
    qint64 code = 0;
    const bool integral = result == doc.constEnd() || integralNumber(*result, &code);
    const QString shown = result == doc.constEnd() ? QStringLiteral("0")
        : integral && code >= std::numeric_limits<int>::min() && code <= std::numeric_limits<int>::max()
        ? QString::number(code)
        : asSent(*result);
    qWarning().noquote() << shown << logtab << "document"
                         << body.value(QStringLiteral("docNumber")).toString() << "type"
                         << body.value(QStringLiteral("docType")).toString() << "with"
                         << body.value(QStringLiteral("fiscprops")).toList().size() << "properties";
    qCDebug(lcDocument, "%s", qUtf8Printable(logvariant(doc).toString()));
    if (integral && code == 0)
        return true;
    const QString text
        = doc.value(QStringLiteral("message")).toMap().value(QStringLiteral("resultDescription")).toString();
    doc.insert(QStringLiteral("resultDescription"), QStringLiteral("[%1] : %2").arg(shown, text));
    return false;
}

} // namespace

namespace ReplyReader {

FsOutcome status(const FsRequest& request, const QVariantMap& reply)
{
    const auto status = reply.constFind(QStringLiteral("cashboxStatus"));
    if (status == reply.constEnd())
        return FsOutcome(FsError(request, reply), true);
    if (status->type() != QVariant::Map) {
        // A blank status page would pass for the register's state.
        qWarning() << "\"cashboxStatus\" is" << status->typeName() << "not an object";
        QVariantMap record;
        record.insert(QStringLiteral("result"), int(ResultTypeError));
        record.insert(QStringLiteral("resultDescription"),
            tr("Сервер прислал состояние кассы в неверном виде, показать его нельзя. Повторите запрос; "
               "если ошибка повторится, сообщите администратору сервера."));
        return FsOutcome(FsError(request, record), true);
    }
    return FsOutcome(request, reply);
}

FsOutcome document(const FsRequest& request, const QVariantMap& reply, const FsDocument& read)
{
    QVariantMap doc;
    if (takeDocument(reply, doc))
        return FsOutcome(request, read.isNull() ? FsDocument(QJsonObject::fromVariantMap(doc), doc) : read);
    return FsOutcome(FsError(request, doc), true);
}

FsOutcome documentJson(const FsRequest& request, const QJsonObject& reply)
{
    const QJsonValue document = reply.value(QStringLiteral("document"));
    const QJsonValue result = document.toObject().value(QStringLiteral("result"));
    if (document.isObject() && (result.isUndefined() || (result.isDouble() && result.toDouble() == 0))) {
        qCDebug(lcDocument) << "document"
                            << document.toObject()
                                   .value(QStringLiteral("data"))
                                   .toObject()
                                   .value(QStringLiteral("docNumber"));
        return FsOutcome::ofJson(request, document.toObject());
    }
    // Anything else is read as a document map is, for the same record and words.
    QVariantMap doc;
    if (takeDocument(reply.toVariantMap(), doc))
        return FsOutcome::ofJson(request, QJsonObject::fromVariantMap(doc));
    return FsOutcome(FsError(request, doc), true);
}

} // namespace ReplyReader
