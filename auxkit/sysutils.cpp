#include "auxkitcore.h"

#include <QCryptographicHash>
#include <QSysInfo>

namespace auxkit {

QByteArray SysUtils::hardwareHash()
{
    QByteArray source = QSysInfo::machineUniqueId();
    if (source.isEmpty()) {
        // No machine id (some containers, old systems): fall back on what stays put on one
        // machine, the host name and the kernel and processor kinds.
        source = QSysInfo::machineHostName().toUtf8() + '\n' + QSysInfo::kernelType().toUtf8() + '\n'
            + QSysInfo::currentCpuArchitecture().toUtf8();
    }
    return QCryptographicHash::hash("auxkit-hardware\n" + source, QCryptographicHash::Sha256);
}

} // namespace auxkit
