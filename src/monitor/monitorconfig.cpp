#include "monitorconfig.h"

#include "fsrequest.h"
#include "passwordfrom.h"
#ifdef PARVELIN_CHAIN_JOURNAL
#include "chainjournal.h"
#endif

#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>

namespace {

const QString MonitorGroup = QStringLiteral("monitor");
const QString LoggerGroup = QStringLiteral("LOGGER");
const QString JournalGroup = QStringLiteral("journal");
const QString ServerPrefix = QStringLiteral("server.");
const QString RegisterPrefix = QStringLiteral("register.");

// One key of a section, declared once.
namespace Key {
const QString Interval = QStringLiteral("interval");
const QString Timeout = QStringLiteral("timeout");
const QString Listen = QStringLiteral("listen");
const QString ShiftsFile = QStringLiteral("shifts-file");
const QString Path = QStringLiteral("path");
const QString Keep = QStringLiteral("keep");
const QString Host = QStringLiteral("host");
const QString Port = QStringLiteral("port");
const QString Scheme = QStringLiteral("scheme");
const QString Fingerprint = QStringLiteral("fingerprint");
const QString Cashier = QStringLiteral("cashier");
const QString Client = QStringLiteral("client");
const QString Password = QStringLiteral("password");
const QString PasswordFile = QStringLiteral("password-file");
const QString PasswordEnv = QStringLiteral("password-env");
const QString PasswordStore = QStringLiteral("password-store");
const QString TimeZone = QStringLiteral("timezone");
const QString Serials = QStringLiteral("serials");
const QString RegNumbers = QStringLiteral("regnumbers");
const QString Server = QStringLiteral("server");
const QString Serial = QStringLiteral("serial");
const QString RegNumber = QStringLiteral("regnumber");
const QString Inn = QStringLiteral("inn");
const QString Name = QStringLiteral("name");
const QString Database = QStringLiteral("database");
const QString InFlight = QStringLiteral("inflight");
} // namespace Key

// The values of the file as written, by "group/key": QSettings reads a value with commas as a
// list and drops the blanks after them, which a name ("Касса 2, у входа") or a password must keep.
QHash<QString, QString> rawValues(const QString& fileName)
{
    QHash<QString, QString> values;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return values;
    QString group = QStringLiteral("General");
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (QString line : lines) {
        line = line.trimmed();
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            group = line.mid(1, line.size() - 2).trimmed();
            continue;
        }
        const int equals = line.indexOf(QLatin1Char('='));
        if (line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')) || equals <= 0)
            continue;
        values.insert(group + QLatin1Char('/') + line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
    return values;
}

// One value as text: as QSettings reads it (quotes and escapes undone), but for a value it took
// as a list, which is given as written.
QString textOf(const QSettings& ini, const QHash<QString, QString>& written, const QString& key)
{
    const QVariant value = ini.value(key);
    if (value.userType() == QMetaType::QStringList)
        return written.value(ini.group().isEmpty() ? key : ini.group() + QLatin1Char('/') + key);
    return value.toString().trimmed();
}

// Numbers separated by commas or blanks.
QStringList listOf(const QVariant& value)
{
    const QString joined = value.userType() == QMetaType::QStringList
        ? value.toStringList().join(QLatin1Char(' '))
        : value.toString();
    return joined.split(QRegularExpression(QStringLiteral("[\\s,;]+")), Qt::SkipEmptyParts);
}

bool isYes(const QString& text)
{
    static const QStringList yes { QStringLiteral("yes"), QStringLiteral("true"), QStringLiteral("1"),
        QStringLiteral("on") };
    return yes.contains(text.toLower());
}

// The first line of a password file, without its line end.
QString firstLine(const QByteArray& bytes)
{
    QByteArray line = bytes;
    const int end = line.indexOf('\n');
    if (end >= 0)
        line.truncate(end);
    if (line.endsWith('\r'))
        line.chop(1);
    return QString::fromUtf8(line);
}

// [journal]: where the chain's journal is and the password of its role, by the servers' rules: a
// file only its owner may read, or a variable of the environment; never this file.
template <typename Text, typename Number, typename Fail>
void readJournal(const QSettings& ini, const Text& text, const Number& number, const Fail& fail,
    MonitorConfig::Journal* journal)
{
    const auto key = [](const QString& k) { return JournalGroup + QLatin1Char('/') + k; };
    journal->database = text(key(Key::Database));
    const bool any = ini.childGroups().contains(JournalGroup);
    if (!any)
        return;
    if (journal->database.isEmpty()) {
        fail(QStringLiteral("[journal] database: не указан адрес базы журнала сети "
                            "(postgresql://пользователь@сервер/база?sslmode=verify-full&sslrootcert=…)"));
        return;
    }
#ifdef PARVELIN_CHAIN_JOURNAL
    const QString inAddress = ChainJournal::passwordInDatabase(journal->database);
    if (!inAddress.isEmpty())
        fail(QStringLiteral("[journal] database: %1").arg(inAddress));
#else
    fail(QStringLiteral("[journal]: эта сборка монитора не ведёт журнал сети"));
#endif
    journal->inflight = number(JournalGroup, Key::InFlight, 4, 1, 6);
    if (ini.contains(key(Key::Password)))
        fail(QStringLiteral(
            "[journal] password: пароль базы не хранится в файле настроек; возьмите его из файла "
            "(password-file) или переменной окружения (password-env)"));
    const QString file = text(key(Key::PasswordFile));
    const QString env = text(key(Key::PasswordEnv));
    QString error;
    if (!file.isEmpty() && !env.isEmpty()) {
        fail(QStringLiteral(
            "[journal]: пароль берётся из одного места, а указаны и password-file, и password-env"));
    } else if (!file.isEmpty()) {
        journal->source = MonitorConfig::PasswordSource::File;
        journal->passwordFrom = file;
        journal->password = PasswordFrom::file(file, QStringLiteral("[journal] password-file"), &error);
    } else if (!env.isEmpty()) {
        journal->source = MonitorConfig::PasswordSource::Environment;
        journal->passwordFrom = env;
        journal->password = PasswordFrom::environment(env, QStringLiteral("[journal] password-env"), &error);
    }
    if (!error.isEmpty())
        fail(error);
}

} // namespace

QString MonitorConfig::Register::words() const
{
    if (!serial.isEmpty())
        return QStringLiteral("ЗН %1").arg(serial);
    if (inn.isEmpty())
        return QStringLiteral("рег. номер %1").arg(regNumber);
    return QStringLiteral("рег. номер %1, ИНН %2").arg(regNumber, inn);
}

QString MonitorConfig::Server::address() const
{
    return FsRequest::serverOf(host, port);
}

int MonitorConfig::registerCount() const
{
    int count = 0;
    for (const Server& server : servers)
        count += server.registers.size();
    return count;
}

bool MonitorConfig::parseListen(const QString& text, QHostAddress* address, quint16* port)
{
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon < 0)
        return false;
    QString host = text.left(colon);
    bool ok = false;
    const uint number = text.mid(colon + 1).toUInt(&ok);
    if (!ok || number > 65535)
        return false;
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    else if (host.contains(QLatin1Char(':')))
        return false; // an IPv6 address goes in brackets, or its port cannot be told apart
    QHostAddress parsed;
    if (host.isEmpty())
        parsed = QHostAddress::Any;
    else if (host == QLatin1String("localhost"))
        parsed = QHostAddress::LocalHost;
    else if (!parsed.setAddress(host))
        return false;
    *address = parsed;
    *port = static_cast<quint16>(number);
    return true;
}

QByteArray MonitorConfig::parseFingerprint(const QString& text)
{
    QString hex = text.trimmed();
    hex.remove(QLatin1Char(':'));
    static const QRegularExpression hexDigits(QStringLiteral("^[0-9A-Fa-f]{64}$"));
    if (!hexDigits.match(hex).hasMatch())
        return {};
    return QByteArray::fromHex(hex.toLatin1());
}

bool MonitorConfig::isOwnerOnly(const QString& fileName)
{
    return PasswordFrom::isOwnerOnly(fileName);
}

std::optional<MonitorConfig> MonitorConfig::read(
    const QString& fileName, QStringList* errors, bool journalOnly)
{
    const int errorsBefore = errors->size();
    const auto fail = [errors](const QString& text) { errors->append(text); };

    QFile file(fileName);
    if (!QFileInfo(fileName).isFile() || !file.open(QIODevice::ReadOnly)) {
        fail(
            QStringLiteral("Файл настроек %1 не читается: %2")
                .arg(fileName, QFileInfo::exists(fileName) ? file.errorString() : QStringLiteral("его нет")));
        return std::nullopt;
    }
    file.close();

    QSettings ini(fileName, QSettings::IniFormat);
    ini.setIniCodec("UTF-8");
    if (ini.status() != QSettings::NoError) {
        fail(QStringLiteral("Файл настроек %1 не разобрать как INI").arg(fileName));
        return std::nullopt;
    }

    const QHash<QString, QString> written = rawValues(fileName);
    const auto text = [&ini, &written](const QString& key) { return textOf(ini, written, key); };
    MonitorConfig config;
    config.fileName = fileName;
    const bool fileOwnerOnly = isOwnerOnly(fileName);

    const auto number = [&](const QString& group, const QString& key, int fallback, int low, int high) {
        const QVariant value = ini.value(group + QLatin1Char('/') + key);
        if (!value.isValid())
            return fallback;
        bool ok = false;
        const int n = value.toString().trimmed().toInt(&ok);
        if (!ok || n < low || n > high) {
            fail(QStringLiteral("[%1] %2: нужно целое число от %3 до %4, а указано «%5»")
                     .arg(group, key)
                     .arg(low)
                     .arg(high)
                     .arg(value.toString()));
            return fallback;
        }
        return n;
    };
    config.interval = number(MonitorGroup, Key::Interval, DefaultInterval, 5, 86400);
    config.timeout = number(MonitorGroup, Key::Timeout, DefaultTimeout, 1, 600);
    const QString listen = text(MonitorGroup + QLatin1Char('/') + Key::Listen);
    if (!listen.isEmpty()) {
        QHostAddress address;
        quint16 port = 0;
        if (parseListen(listen, &address, &port))
            config.listen = listen;
        else
            fail(QStringLiteral("[monitor] listen: нужен адрес и порт (127.0.0.1:9531), а указано «%1»")
                     .arg(listen));
    }
    config.shiftsFile = text(MonitorGroup + QLatin1Char('/') + Key::ShiftsFile);
    config.logPath = text(LoggerGroup + QLatin1Char('/') + Key::Path);
    config.keepLogs = static_cast<unsigned int>(number(LoggerGroup, Key::Keep, 10, 1, 1000));

    readJournal(ini, text, number, fail, &config.journal);

    QHash<QString, int> serverIndex;
    const QStringList groups = ini.childGroups();
    for (const QString& group : groups) {
        if (!group.startsWith(ServerPrefix))
            continue;
        ini.beginGroup(group);
        const auto value = [&text](const QString& key) { return text(key); };
        Server server;
        server.id = group.mid(ServerPrefix.size());
        server.host = value(Key::Host);
        if (server.host.isEmpty())
            fail(QStringLiteral("[%1] host: не указан адрес сервера").arg(group));
        const QString scheme = value(Key::Scheme).toLower();
        server.scheme = scheme.isEmpty() ? QStringLiteral("http") : scheme;
        if (server.scheme != QLatin1String("http") && server.scheme != QLatin1String("https"))
            fail(QStringLiteral("[%1] scheme: http или https, а указано «%2»").arg(group, scheme));
        const QString portText = value(Key::Port);
        bool portOk = false;
        const uint port = portText.toUInt(&portOk);
        if (!portOk || port == 0 || port > 65535)
            fail(QStringLiteral("[%1] port: нужен порт от 1 до 65535, а указано «%2»").arg(group, portText));
        server.port = static_cast<quint16>(port);
        const QString fingerprint = value(Key::Fingerprint);
        if (!fingerprint.isEmpty()) {
            server.fingerprint = parseFingerprint(fingerprint);
            if (server.fingerprint.isEmpty())
                fail(QStringLiteral("[%1] fingerprint: нужен отпечаток SHA-256 сертификата (32 байта в "
                                    "шестнадцатеричной записи), а указано «%2»")
                         .arg(group, fingerprint));
            if (server.scheme != QLatin1String("https"))
                fail(QStringLiteral("[%1] fingerprint: отпечаток сертификата имеет смысл только для "
                                    "scheme=https")
                         .arg(group));
        }
        server.cashier = value(Key::Cashier);
        server.client = value(Key::Client);
        if (server.cashier.isEmpty())
            fail(QStringLiteral("[%1] cashier: не указан кассир").arg(group));
        if (server.client.isEmpty())
            fail(QStringLiteral("[%1] client: не указан идентификатор клиента").arg(group));

        const QString zone = value(Key::TimeZone);
        server.zone = zone.isEmpty() ? QTimeZone::systemTimeZone() : QTimeZone(zone.toUtf8());
        if (!server.zone.isValid())
            fail(QStringLiteral("[%1] timezone: часовой пояс «%2» неизвестен (пример: Europe/Moscow)")
                     .arg(group, zone));

        // Exactly one place for the password.
        QStringList sources;
        for (const QString& key :
            { Key::Password, Key::PasswordFile, Key::PasswordEnv, Key::PasswordStore }) {
            if (ini.contains(key))
                sources << key;
        }
        if (sources.size() != 1) {
            fail(sources.isEmpty()
                    ? QStringLiteral("[%1]: не сказано, где взять пароль кассира: password-file, "
                                     "password-env, password-store=yes или password")
                          .arg(group)
                    : QStringLiteral("[%1]: пароль указан в нескольких местах (%2): оставьте одно")
                          .arg(group, sources.join(QStringLiteral(", "))));
        } else if (sources.first() == Key::Password) {
            server.source = PasswordSource::Inline;
            server.password = text(Key::Password);
            if (!fileOwnerOnly)
                fail(QStringLiteral("Файл настроек %1 хранит пароль ([%2] password), а читать его могут "
                                    "и другие пользователи. Закройте его для них (chmod 600 %1, владелец — "
                                    "пользователь монитора) или возьмите пароль из файла (password-file), "
                                    "переменной окружения (password-env) или хранилища паролей "
                                    "(password-store=yes).")
                         .arg(fileName, group));
        } else if (sources.first() == Key::PasswordFile) {
            server.source = PasswordSource::File;
            server.passwordFrom = value(Key::PasswordFile);
            QFile passwordFile(server.passwordFrom);
            if (server.passwordFrom.isEmpty()) {
                fail(QStringLiteral("[%1] password-file: не указан файл").arg(group));
            } else if (!QFileInfo(server.passwordFrom).isFile() || !passwordFile.open(QIODevice::ReadOnly)) {
                fail(QStringLiteral("[%1] password-file: файл с паролем %2 не читается: %3")
                         .arg(group, server.passwordFrom,
                             QFileInfo::exists(server.passwordFrom) ? passwordFile.errorString()
                                                                    : QStringLiteral("его нет")));
            } else if (!isOwnerOnly(server.passwordFrom)) {
                fail(QStringLiteral("[%1] password-file: файл с паролем %2 могут читать и другие "
                                    "пользователи; оставьте его читаемым только владельцу (chmod 600 %2)")
                         .arg(group, server.passwordFrom));
            } else {
                server.password = firstLine(passwordFile.read(4096));
                if (server.password.isEmpty())
                    fail(QStringLiteral("[%1] password-file: в файле %2 нет пароля")
                             .arg(group, server.passwordFrom));
            }
        } else if (sources.first() == Key::PasswordEnv) {
            server.source = PasswordSource::Environment;
            server.passwordFrom = value(Key::PasswordEnv);
            server.password = QProcessEnvironment::systemEnvironment().value(server.passwordFrom);
            if (server.passwordFrom.isEmpty())
                fail(QStringLiteral("[%1] password-env: не указана переменная окружения").arg(group));
            else if (server.password.isEmpty())
                fail(QStringLiteral("[%1] password-env: переменная окружения %2 не задана или пуста")
                         .arg(group, server.passwordFrom));
        } else {
            server.source = PasswordSource::SecretStore;
            if (!isYes(value(Key::PasswordStore)))
                fail(QStringLiteral("[%1] password-store: укажите yes, чтобы брать пароль из хранилища "
                                    "паролей, или другой источник пароля")
                         .arg(group));
        }

        for (const QString& serial : listOf(ini.value(Key::Serials)))
            server.registers.append({ serial, QString(), QString(), QString() });
        for (const QString& regNumber : listOf(ini.value(Key::RegNumbers)))
            server.registers.append({ QString(), regNumber, QString(), QString() });
        ini.endGroup();

        serverIndex.insert(server.id, config.servers.size());
        config.servers.append(server);
    }

    for (const QString& group : groups) {
        if (!group.startsWith(RegisterPrefix))
            continue;
        ini.beginGroup(group);
        const auto value = [&text](const QString& key) { return text(key); };
        const QString serverId = value(Key::Server);
        Register reg { value(Key::Serial), value(Key::RegNumber), value(Key::Inn), value(Key::Name) };
        ini.endGroup();
        if (!serverIndex.contains(serverId)) {
            fail(serverId.isEmpty()
                    ? QStringLiteral("[%1] server: не указан сервер кассы").arg(group)
                    : QStringLiteral("[%1] server: нет раздела [server.%2]").arg(group, serverId));
            continue;
        }
        if (reg.serial.isEmpty() && reg.regNumber.isEmpty()) {
            fail(
                QStringLiteral("[%1]: укажите заводской (serial) или регистрационный (regnumber) номер кассы")
                    .arg(group));
            continue;
        }
        if (!reg.serial.isEmpty() && !reg.regNumber.isEmpty()) {
            fail(QStringLiteral("[%1]: укажите заводской или регистрационный номер, не оба: кассу "
                                "выбирает один из них")
                     .arg(group));
            continue;
        }
        // A register listed in its server's section too is the same register, now with a name.
        QList<Register>& registers = config.servers[serverIndex.value(serverId)].registers;
        bool merged = false;
        for (Register& known : registers) {
            if (known.serial == reg.serial && known.regNumber == reg.regNumber && known.name.isEmpty()) {
                known = reg;
                merged = true;
                break;
            }
        }
        if (!merged)
            registers.append(reg);
    }

    for (const Server& server : config.servers) {
        if (server.registers.isEmpty())
            fail(QStringLiteral("[server.%1]: ни одной кассы (serials, regnumbers или разделы [register.…] "
                                "с server=%1)")
                     .arg(server.id));
        QSet<QString> seen;
        for (const Register& reg : server.registers) {
            const QString key = reg.serial + QLatin1Char('|') + reg.regNumber + QLatin1Char('|') + reg.inn;
            if (seen.contains(key))
                fail(QStringLiteral("[server.%1]: касса %2 указана дважды").arg(server.id, reg.words()));
            seen.insert(key);
        }
    }
    if (config.servers.isEmpty() && !journalOnly)
        fail(QStringLiteral("В файле настроек %1 нет ни одного сервера (раздел [server.имя])").arg(fileName));

    if (errors->size() > errorsBefore)
        return std::nullopt;
    return config;
}
