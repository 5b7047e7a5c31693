/*
 * Turns the program's arguments into a MonitorCommandLine and decides whether there is anything to
 * run. Help, the version and mistakes set answered, with the text and exit status to use;
 * otherwise the options are handed on for the caller to act on. The first case that matches wins,
 * so an option the parser does not know is reported even beside --help. Nothing is printed here
 * and the configuration file is not opened.
 */
#include "monitorcommandline.h"

#include "monitorconfig.h"

#include <QCommandLineParser>
#include <QCoreApplication>

MonitorCommandLine MonitorCommandLine::parse(const QStringList& arguments)
{
    MonitorCommandLine line;
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Опрашивает кассы через фискальные серверы и отдаёт их состояние и сроки как метрики Prometheus."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption config(
        QStringLiteral("config"), QStringLiteral("Файл настроек монитора (INI)."), QStringLiteral("FILE"));
    const QCommandLineOption listen(QStringLiteral("listen"),
        QStringLiteral("Адрес и порт страницы метрик (по умолчанию %1).").arg(MonitorConfig::DefaultListen),
        QStringLiteral("ADDR:PORT"));
    const QCommandLineOption check(QStringLiteral("check"),
        QStringLiteral("Опросить каждую кассу один раз, вывести таблицу и выйти: 0, если ответили все."));
    const QCommandLineOption fromSettings(QStringLiteral("from-settings"),
        QStringLiteral("Взять кассы, которые запомнило окно программы (с паролями из хранилища паролей)."));
    const QCommandLineOption migrate(QStringLiteral("migrate"),
        QStringLiteral(
            "Создать или обновить журнал сети ([journal] database=) и выйти; от имени владельца базы."));
    parser.addOptions({ config, listen, check, fromSettings, migrate });

    // line is captured by reference but returned by value, so each early return hands back a
    // finished copy, with the option values read up to then still in it.
    const auto answer = [&line](int status, const QString& text, bool toError) {
        line.answered = true;
        line.status = status;
        line.output = text;
        line.toError = toError;
        return line;
    };
    // parse() rather than process(), which would print and exit by itself; this way the output is
    // left to the caller.
    if (!parser.parse(arguments))
        return answer(UsageError, parser.errorText() + QStringLiteral("\n\n") + parser.helpText(), true);
    if (parser.isSet(help))
        return answer(0, parser.helpText(), false);
    if (parser.isSet(version))
        return answer(0,
            QCoreApplication::applicationName() + QLatin1Char(' ') + QCoreApplication::applicationVersion()
                + QLatin1Char('\n'),
            false);
    if (!parser.positionalArguments().isEmpty())
        return answer(UsageError,
            QStringLiteral("Лишний аргумент: %1\n\n").arg(parser.positionalArguments().first())
                + parser.helpText(),
            true);
    line.configFile = parser.value(config);
    line.listen = parser.value(listen);
    line.check = parser.isSet(check);
    line.fromSettings = parser.isSet(fromSettings);
    line.migrate = parser.isSet(migrate);
    // Stands before the general check below so that --migrate with --from-settings alone is
    // refused too: the journal is described in the file's [journal] section.
    if (line.migrate && line.configFile.isEmpty())
        return answer(UsageError,
            QStringLiteral("--migrate: укажите файл настроек с разделом [journal] (--config FILE).\n"), true);
    if (line.configFile.isEmpty() && !line.fromSettings)
        return answer(UsageError,
            QStringLiteral("Укажите файл настроек (--config FILE) или --from-settings.\n\n")
                + parser.helpText(),
            true);
    // Only tried out here: the address and port found are discarded and the text is kept. An empty
    // value passes as not set.
    if (!line.listen.isEmpty()) {
        QHostAddress address;
        quint16 port = 0;
        if (!MonitorConfig::parseListen(line.listen, &address, &port))
            return answer(UsageError,
                QStringLiteral("--listen: нужен адрес и порт (127.0.0.1:9531), а указано «%1»\n")
                    .arg(line.listen),
                true);
    }
    return line;
}
