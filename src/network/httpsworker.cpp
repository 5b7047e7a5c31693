/*
 * Sends error records from watched objects to the critical log: httpsError() receives each one and
 * passes it to the virtual prepareHttpsError(), which a subclass may override.
 */
#include "httpsworker.h"

HttpsWorker::HttpsWorker() = default;

void HttpsWorker::prepareHttpsError(const QVariantMap& error)
{
    qCritical().noquote() << tr("Server error: ") + error.value(QStringLiteral("errorMessage")).toString();
}

void HttpsWorker::watchErrors(QObject* source)
{
    if (source)
        connect(source, SIGNAL(error(QVariantMap)), this, SLOT(httpsError(QVariantMap)));
}

void HttpsWorker::onSettingsChanged()
{
    applySettings();
}

void HttpsWorker::httpsError(QVariantMap error)
{
    prepareHttpsError(error);
}
