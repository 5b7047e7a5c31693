/*
 * Answers each fingerprint lookup from a PvConfig built for that call alone.
 */
#include "settingstlstrust.h"

#include "pvconfig.h"

QByteArray SettingsTlsTrust::pinnedFingerprint(const QString& server) const
{
    return PvConfig().trustedFingerprint(server);
}
