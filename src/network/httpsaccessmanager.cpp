#include "httpsaccessmanager.h"

HttpsAccessManager::HttpsAccessManager(QObject *parent)
    : QObject(parent)
{
}
