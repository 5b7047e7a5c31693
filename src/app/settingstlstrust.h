#pragma once

#include "tlstrust.h"

// The pins the window stores in the settings file when the user accepts a certificate, read from
// the file each time the client asks: settings are never held in memory.
class SettingsTlsTrust final : public TlsTrust {
public:
    QByteArray pinnedFingerprint(const QString& server) const override;
};
