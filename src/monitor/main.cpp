// parvelin-monitor: polls a chain's registers through their fiscal servers and serves what it
// learns as Prometheus metrics. Headless: Qt Core and Network only.
#include "auxkitcore.h"
#include "buildstamp.h"
#ifdef PARVELIN_CHAIN_JOURNAL
#include "chainjournal.h"
#endif
#include "coredumps.h"
#include "metricsserver.h"
#include "monitorcommandline.h"
#include "monitorconfig.h"
#include "monitorservice.h"
#include "pvconfig.h"
#include "registerstore.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTextStream>

#include <cstdio>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

const QString Version = QStringLiteral("0.0.1");

void print(const QString& text, bool toError)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), toError ? stderr : stdout);
    std::fflush(toError ? stderr : stdout);
}

// What an answer said, as the figures the alerts are about: how long the shift has been open,
// the storage's days left, the documents not sent.
QString figuresOf(const RegisterMetrics::Entry& e, qint64 now)
{
    QStringList figures;
    const RegisterSample& s = e.sample;
    if (s.shiftOpen && *s.shiftOpen)
        figures << (e.shiftOpened ? QStringLiteral("смена открыта %1 ч").arg((now - *e.shiftOpened) / 3600)
                                  : QStringLiteral("смена открыта"));
    else if (s.shiftOpen)
        figures << QStringLiteral("смена закрыта");
    if (s.fnExpiry) {
        const qint64 left = *s.fnExpiry - now;
        // Whole days, rounded down on either side of the end.
        const qint64 days = left >= 0 ? left / 86400 : -((-left + 86399) / 86400);
        figures << QStringLiteral("ФН: осталось %1 дн.").arg(days);
    }
    if (s.unsentDocuments)
        figures << QStringLiteral("не передано в ОФД: %1").arg(*s.unsentDocuments);
    return figures.join(QLatin1Char('\t'));
}

// One line per register: its server, its numbers, its name, how its poll ended and what it said.
QString checkTable(const RegisterMetrics& metrics, int* failed)
{
    QString table;
    QTextStream out(&table);
    *failed = 0;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    for (int i = 0; i < metrics.size(); ++i) {
        const RegisterMetrics::Entry& e = metrics.at(i);
        if (!e.up)
            ++*failed;
        out << e.server << '\t' << e.reg.words() << '\t'
            << (e.reg.name.isEmpty() ? QStringLiteral("-") : e.reg.name) << '\t'
            << (e.up ? QStringLiteral("ответила") : QStringLiteral("нет ответа: ") + e.lastError);
        const QString figures = e.up ? figuresOf(e, now) : QString();
        if (!figures.isEmpty())
            out << '\t' << figures;
        out << '\n';
    }
    out.flush();
    return table;
}

#ifdef Q_OS_UNIX
// SIGHUP asks for the configuration to be read again. The handler only writes a byte; the event
// loop reads it and does the work.
int hangupPipe[2] = { -1, -1 };

void onHangup(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(hangupPipe[0], &byte, 1);
}

// Reads |fileName| again into |service|; a configuration that does not do is said in the log and
// the running one kept.
void reread(MonitorService& service, const QString& fileName)
{
    QStringList errors;
    const std::optional<MonitorConfig> config = MonitorConfig::read(fileName, &errors);
    if (!config) {
        qWarning().noquote() << "configuration" << fileName
                             << "not taken, the one read before stays:" << errors.join(QStringLiteral("; "));
        return;
    }
    service.reconfigure(*config);
}
#endif

// The settings file of the window of the user who runs the monitor, where an installed copy
// keeps it.
QString windowSettingsFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/Orvak/parvelin/pv.conf");
}

} // namespace

int main(int argc, char* argv[])
{
    // Before any password is in memory.
    if (!CoreDumps::disable())
        std::fputs("parvelin-monitor: core dumps could not be switched off\n", stderr);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("parvelin-monitor"));
    QCoreApplication::setApplicationVersion(Version);
    QCoreApplication::setOrganizationName(QStringLiteral("Orvak"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("orvak.example"));

    const MonitorCommandLine line = MonitorCommandLine::parse(QCoreApplication::arguments());
    if (line.answered) {
        print(line.output, line.toError);
        return line.status;
    }

    QStringList errors;
    std::optional<MonitorConfig> config = line.configFile.isEmpty()
        ? MonitorConfig()
        : MonitorConfig::read(line.configFile, &errors, line.migrate);
    if (!config) {
        print(QStringLiteral("parvelin-monitor: настройки не годятся:\n  ")
                + errors.join(QStringLiteral("\n  ")) + QLatin1Char('\n'),
            true);
        return MonitorCommandLine::ConfigError;
    }
    if (!line.listen.isEmpty())
        config->listen = line.listen;
    if (line.migrate) {
        if (!config->journal.enabled()) {
            print(QStringLiteral("parvelin-monitor: --migrate: в %1 нет раздела [journal] с database=\n")
                      .arg(line.configFile),
                true);
            return MonitorCommandLine::ConfigError;
        }
#ifdef PARVELIN_CHAIN_JOURNAL
        const QString error = ChainJournal::migrate(
            ChainJournal::Connection { config->journal.database, config->journal.password, false });
        if (!error.isEmpty()) {
            print(QStringLiteral("parvelin-monitor: журнал сети не обновлён: %1\n").arg(error), true);
            return 1;
        }
        print(QStringLiteral("journal: up to date\n"), false);
        return 0;
#endif
    }

    auxkit::AppVersionManager::addVersion(QCoreApplication::applicationName(),
        auxkit::AppVersion(Version, buildStamp(QLatin1String(__DATE__), QLatin1String(__TIME__))));
    // Lines go to the standard error (the journal, under systemd) and, where a folder is set, to
    // log files there.
    // Under systemd that is all it takes: the journal keeps and rotates them.
    LoggerManager::setDebugOuts(config->logPath.isEmpty()
            ? LoggerManager::QtDebugOuts(LoggerManager::DebugOutConsole)
            : LoggerManager::DebugOutConsole | LoggerManager::DebugOutFile);
    LoggerManager::setMaxLogSize(qint64(config->maxLogMegabytes) * 1024 * 1024);
    LoggerManager::initLog(config->logPath, config->keepLogs, true, config->logLevel);

    int result = 0;
    {
        MonitorService service(*config);
        if (line.fromSettings) {
            // The window's own settings file, where it keeps the registers it remembers; the
            // passwords are in the secret store under the same entries.
            PvConfig::setDefaultFileName(windowSettingsFile());
            const QList<RegisterRecord> remembered = RegisterStore(windowSettingsFile()).list();
            qInfo().noquote() << "registers remembered in" << windowSettingsFile() << ":"
                              << remembered.size();
            service.addRemembered(remembered);
        }
        if (service.metrics().size() == 0) {
            print(QStringLiteral("parvelin-monitor: ни одной кассы для опроса\n"), true);
            LoggerManager::releaseLog();
            return MonitorCommandLine::ConfigError;
        }
        if (line.check) {
            QObject::connect(&service, &MonitorService::roundFinished, &app, [&] {
                int failed = 0;
                print(checkTable(service.metrics(), &failed), false);
                QCoreApplication::exit(failed == 0 ? 0 : 1);
            });
            service.pollOnce();
        } else {
            QHostAddress address;
            quint16 port = 0;
            MonitorConfig::parseListen(config->listen, &address, &port);
            QString error;
            if (!service.listen(address, port, &error)) {
                print(
                    QStringLiteral("parvelin-monitor: не открыть %1: %2\n").arg(config->listen, error), true);
                LoggerManager::releaseLog();
                return 1;
            }
            const QString where = service.server()->address().protocol() == QAbstractSocket::IPv6Protocol
                ? QStringLiteral("[%1]:%2")
                : QStringLiteral("%1:%2");
            const QString listening
                = where.arg(service.server()->address().toString()).arg(service.server()->port());
            qInfo().noquote() << "listening on" << listening << "for" << config->registerCount()
                              << "registers";
            print(QStringLiteral("listening: %1\n").arg(listening), false);
#ifdef Q_OS_UNIX
            if (!line.configFile.isEmpty() && ::socketpair(AF_UNIX, SOCK_STREAM, 0, hangupPipe) == 0) {
                auto* notifier = new QSocketNotifier(hangupPipe[1], QSocketNotifier::Read, &service);
                QObject::connect(notifier, &QSocketNotifier::activated, &service, [&service, &line] {
                    char byte = 0;
                    [[maybe_unused]] const ssize_t read = ::read(hangupPipe[1], &byte, 1);
                    reread(service, line.configFile);
                });
                struct sigaction action { };
                action.sa_handler = onHangup;
                sigemptyset(&action.sa_mask);
                action.sa_flags = SA_RESTART;
                ::sigaction(SIGHUP, &action, nullptr);
            }
#endif
            service.start();
        }
        result = QCoreApplication::exec();
    }
    LoggerManager::releaseLog();
    return result;
}
