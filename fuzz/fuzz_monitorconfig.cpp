// The monitor's configuration file (MonitorConfig::read): any bytes, in a file only its owner can
// read, as an administrator leaves it. Reading either gives a configuration and no problem, or
// no configuration and at least one problem in words; what it gives is within its bounds.
#include "fuzzsupport.h"
#include "monitorconfig.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::ensureApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::ensureApplication();
    static QTemporaryDir folder;
    static unsigned long long count = 0;
    // A new name for every input: the settings reader keeps what it read of a file by its name
    // and only looks again when the file's size or time changed.
    const QString fileName = folder.filePath(QStringLiteral("monitor-%1.conf").arg(++count));
    {
        QFile file(fileName);
        if (!file.open(QIODevice::WriteOnly) || file.write(fuzzsupport::bytes(data, size)) != qint64(size))
            abort();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    QStringList errors;
    const std::optional<MonitorConfig> config = MonitorConfig::read(fileName, &errors);
    QFile::remove(fileName);
    if (config.has_value() == !errors.isEmpty())
        abort();
    if (!config)
        return 0;
    if (config->interval < 5 || config->timeout < 1 || config->servers.isEmpty())
        abort();
    for (const MonitorConfig::Server& server : config->servers) {
        if (server.host.isEmpty() || server.port == 0 || server.registers.isEmpty())
            abort();
        if (!server.fingerprint.isEmpty() && server.fingerprint.size() != 32)
            abort();
    }
    return 0;
}
