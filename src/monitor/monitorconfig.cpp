/*
 * Reads the monitor's INI file into a MonitorConfig and puts what is wrong with it into words. The
 * file is read twice: QSettings gives the ordinary values, while writtenOf() keeps the raw text
 * and line numbers for names, passwords and messages. read() is the way in. It stops at once when
 * the file cannot be read or parsed, or when others may change it; after that it gathers problems
 * and goes on, so that one run shows them together. The general sections come first, then the
 * servers, then the registers that refer to them. One new problem is enough for no settings to be
 * returned.
 */
#include "monitorconfig.h"

#include "fsrequest.h"
#include "passwordfrom.h"
#ifdef PARVELIN_CHAIN_JOURNAL
#include "chainjournal.h"
#endif

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMultiMap>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QVector>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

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
const QString MaxSize = QStringLiteral("max-size");
const QString Level = QStringLiteral("level");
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

// Every key each kind of section may hold; anything else is a typo that would pass unnoticed.
const QStringList& keysOf(const QString& group)
{
    // A key that read() or readJournal() learns to use must be listed here too: one not listed is
    // reported as a typo, and that alone makes read() return nothing. The lists are static, so the
    // reference returned stays valid after the call.
    static const QStringList monitor { Key::Interval, Key::Timeout, Key::Listen, Key::ShiftsFile };
    static const QStringList logger { Key::Path, Key::Keep, Key::MaxSize, Key::Level };
    static const QStringList server { Key::Host, Key::Port, Key::Scheme, Key::Fingerprint, Key::Cashier,
        Key::Client, Key::Password, Key::PasswordFile, Key::PasswordEnv, Key::PasswordStore, Key::TimeZone,
        Key::Serials, Key::RegNumbers };
    static const QStringList reg { Key::Server, Key::Serial, Key::RegNumber, Key::Inn, Key::Name };
    // password is known here only to be refused in words of its own.
    static const QStringList journal { Key::Database, Key::Password, Key::PasswordFile, Key::PasswordEnv,
        Key::InFlight };
    // Empty means that the section's kind is unknown; read() relies on this to name the section
    // once instead of complaining of each key in it.
    static const QStringList none;
    if (group == MonitorGroup)
        return monitor;
    if (group == LoggerGroup)
        return logger;
    if (group.startsWith(ServerPrefix))
        return server;
    if (group.startsWith(RegisterPrefix))
        return reg;
    if (group == JournalGroup)
        return journal;
    return none;
}

// Edits (insertions, deletions, changes) between two words, for "did you mean".
int distance(const QString& a, const QString& b)
{
    // One row of the edit table is kept instead of the whole of it: after round i, row[j] is the
    // distance between the first i letters of a and the first j of b. Before the first round that
    // is j insertions.
    QVector<int> row(b.size() + 1);
    for (int j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (int i = 1; i <= a.size(); ++i) {
        // diagonal holds the previous row's value one column to the left, which row[j - 1] no
        // longer has once it is overwritten; that is why above is saved before row[j] changes.
        int diagonal = row[0];
        row[0] = i;
        for (int j = 1; j <= b.size(); ++j) {
            const int above = row[j];
            row[j]
                = std::min({ row[j] + 1, row[j - 1] + 1, diagonal + (a.at(i - 1) == b.at(j - 1) ? 0 : 1) });
            diagonal = above;
        }
    }
    // For "prot" and "port" the last row is 4 3 2 2 2, so the answer is 2: two swapped letters
    // count as two edits.
    return row[b.size()];
}

// The known word nearest to |word|, when it is near enough to be what was meant.
QString nearest(const QString& word, const QStringList& known)
{
    QString best;
    // The limit is two edits, or a third of the word's length if that is more; 1 is added because
    // the test below is strict. "prot" (4 letters) may be 2 edits away, a word of 12 letters 4. On
    // a tie the candidate listed first stays.
    int bestDistance = std::max(2, int(word.size()) / 3) + 1;
    for (const QString& candidate : known) {
        const int d = distance(word.toLower(), candidate.toLower());
        if (d < bestDistance) {
            best = candidate;
            bestDistance = d;
        }
    }
    return best;
}

// The file as written, line by line: QSettings reads a value with commas as a list and drops the
// blanks after them, which a name ("Касса 2, у входа") or a password must keep, and it says
// nothing of where a key is, or of a line that is no key at all.
struct Written {
    struct Entry {
        QString value;
        int line = 0;
    };
    // By "group/key"; keys before any section are in "General".
    QHash<QString, Entry> values;
    QStringList groups; // in the file's order, once each
    QHash<QString, int> groupLines;
    // Line numbers of the lines that are neither a section, a key=value nor a comment.
    QList<int> strayLines;

    // 0 when the key is not in the file: a missing entry comes back default-built, and real lines
    // are counted from 1.
    int lineOf(const QString& group, const QString& key) const
    {
        return values.value(group + QLatin1Char('/') + key).line;
    }
};

Written writtenOf(const QString& fileName)
{
    Written written;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return written;
    QString group = QStringLiteral("General");
    // A line ends in LF or CR LF.
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (int n = 0; n < lines.size(); ++n) {
        const QString line = lines.at(n).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            group = line.mid(1, line.size() - 2).trimmed();
            if (!written.groupLines.contains(group)) {
                written.groups << group;
                written.groupLines.insert(group, n + 1);
            }
            continue;
        }
        const int equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0) {
            written.strayLines << n + 1;
            continue;
        }
        // A key repeated in a section replaces the earlier value and line. The value is everything
        // after the first "=", so "password=a=b" gives "a=b"; a ";" further on stays in it as
        // well.
        written.values.insert(group + QLatin1Char('/') + line.left(equals).trimmed(),
            { line.mid(equals + 1).trimmed(), n + 1 });
    }
    return written;
}

// Text a person writes (a register's name, a password) as written: QSettings would end it at a
// ";" and make a list of it at a ",". Quotes around it are undone.
QString freeText(const QString& written)
{
    // A lone quote is shorter than two characters and stays as it is, rather than counting as both
    // the opening and the closing one. Without quotes at both ends the text is returned untouched,
    // backslashes included.
    if (written.size() < 2 || !written.startsWith(QLatin1Char('"')) || !written.endsWith(QLatin1Char('"')))
        return written;
    QString text;
    const QString inner = written.mid(1, written.size() - 2);
    for (int i = 0; i < inner.size(); ++i) {
        // A backslash is dropped and the character after it kept, whatever it is, so two
        // backslashes give one. A backslash that ends the inner text has nothing to escape and
        // stays.
        if (inner.at(i) == QLatin1Char('\\') && i + 1 < inner.size())
            ++i;
        text += inner.at(i);
    }
    return text;
}

// One value as text: as QSettings reads it (quotes and escapes undone), but for a value it took
// as a list, which is given as written.
QString textOf(const QSettings& ini, const Written& written, const QString& key)
{
    const QVariant value = ini.value(key);
    // ini may stand at the root, with key as "group/key", or inside a group, with key alone. The
    // lookup in written needs the full name, so the current group is put in front when there is
    // one.
    if (value.userType() == QMetaType::QStringList)
        return written.values.value(ini.group().isEmpty() ? key : ini.group() + QLatin1Char('/') + key).value;
    return value.toString().trimmed();
}

// Numbers separated by commas or blanks.
QStringList listOf(const QVariant& value)
{
    // For "0001, 0002 0003" QSettings gives the list "0001" and "0002 0003"; joined with blanks
    // and split again, that is three numbers. Empty pieces are skipped, so a doubled or trailing
    // comma adds no register.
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
    // Only the line end is removed, CR LF included: blanks at either end may belong to the
    // password. With no LF the whole text is the line.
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
    // Called while ini stands at the root, so the keys are written out with their section.
    // Problems go to fail and the reading goes on, but for a missing address, which ends it.
    const auto key = [](const QString& k) { return JournalGroup + QLatin1Char('/') + k; };
    journal->database = text(key(Key::Database));
    const bool any = ini.childGroups().contains(JournalGroup);
    // Without the section no journal is asked for: that is no error, and the address stays empty.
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
    // With both given, neither is read. With neither given, no error is raised here, and source
    // and password keep their initial values.
    if (!file.isEmpty() && !env.isEmpty()) {
        fail(QStringLiteral(
            "[journal]: пароль берётся из одного места, а указаны и password-file, и password-env"));
    } else if (!file.isEmpty()) {
        journal->source = MonitorConfig::PasswordSource::File;
        journal->passwordFrom = file;
        journal->password = PasswordFrom::file(file, QStringLiteral("[journal] password-file"), &error);
        // As a cashier's: a file others may rewrite gives the database's role to whoever does.
        if (const QString other = MonitorConfig::othersCanChange(file); error.isEmpty() && !other.isEmpty())
            error
                = QStringLiteral("[journal] password-file: файл с паролем %1 не принят: %2").arg(file, other);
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

// Takes "address:port" apart. address and port are written only on success, so after false they
// still hold what the caller put there.
bool MonitorConfig::parseListen(const QString& text, QHostAddress* address, quint16* port)
{
    // The last colon is the one before the port: "[::1]:9531" splits into "[::1]" and "9531".
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon < 0)
        return false;
    QString host = text.left(colon);
    bool ok = false;
    // The range is checked on the wider type, since the cast to quint16 would turn 65537 into 1.
    // Port 0 passes here, unlike a server's port in read().
    const uint number = text.mid(colon + 1).toUInt(&ok);
    if (!ok || number > 65535)
        return false;
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    else if (host.contains(QLatin1Char(':')))
        return false; // an IPv6 address goes in brackets, or its port cannot be told apart
    QHostAddress parsed;
    // ":9531" has an empty host and means all interfaces. "localhost" becomes the IPv4 loopback
    // address without a name lookup; other host names fail in setAddress(), which takes numeric
    // addresses only.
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
    // Colons are dropped first, so digits written in pairs with colons and digits in one run read
    // the same. 64 hex digits make the 32 bytes; an empty result tells the caller that the text
    // was malformed.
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

// Gives the first reason found why another user could edit or replace the file, or an empty text
// if none is found. Each path is followed from the file up through its folders to the root,
// because whoever may write to a folder can rename what is in it and put something else in its
// place. Outside Unix nothing is checked and the answer is empty.
QString MonitorConfig::othersCanChange(const QString& fileName)
{
#ifdef Q_OS_UNIX
    const uid_t self = ::geteuid();
    const auto trusted = [self](uid_t owner) { return owner == self || owner == 0; };
    const auto whose = [](uid_t owner) {
        const struct passwd* user = ::getpwuid(owner);
        return user ? QString::fromLocal8Bit(user->pw_name) : QString::number(owner);
    };
    const QString mine = whose(self);
    // Both the path as given and where its links lead: whoever can change either can change
    // what is read.
    QStringList paths { QDir::cleanPath(QFileInfo(fileName).absoluteFilePath()) };
    const QString target = QFileInfo(fileName).canonicalFilePath();
    if (!target.isEmpty() && target != paths.first())
        paths << target;
    for (const QString& path : paths) {
        QString at = path;
        bool file = true;
        for (;;) {
            struct stat info { };
            // stat() follows links, so it is the target's owner and mode that count. What cannot
            // be examined is passed over, and the walk goes on to the folder above.
            if (::stat(QFile::encodeName(at).constData(), &info) == 0) {
                // In a sticky folder such as /tmp (mode 1777) others may add files but not rename
                // or delete those they do not own, so its write bits are let through. On the file
                // itself the bit has no such effect, hence !file.
                const bool sticky = !file && (info.st_mode & S_ISVTX);
                if (!trusted(info.st_uid))
                    return QStringLiteral("%1 принадлежит пользователю %2, а не %3 или root: chown %3 %1")
                        .arg(at, whose(info.st_uid), mine);
                if ((info.st_mode & (S_IWGRP | S_IWOTH)) && !sticky)
                    return QStringLiteral("%1 могут изменить и другие пользователи: chmod go-w %1").arg(at);
            }
            const QString up = QFileInfo(at).path();
            if (up == at)
                break;
            at = up;
            file = false;
        }
    }
#else
    Q_UNUSED(fileName);
#endif
    return {};
}

// Returns the settings, or nothing if at least one problem was added to errors, which must not be
// null. Problems already in the list on entry do not count against this file. journalOnly lifts
// one demand only, that there be a server; servers that are present are still checked.
std::optional<MonitorConfig> MonitorConfig::read(
    const QString& fileName, QStringList* errors, bool journalOnly)
{
    const int errorsBefore = errors->size();
    const auto fail = [errors](const QString& text) { errors->append(text); };

    QFile file(fileName);
    if (QFileInfo(fileName).isDir()) {
        fail(QStringLiteral("%1 — папка, а не файл настроек: укажите сам файл (например, %2)")
                 .arg(fileName, QDir(fileName).filePath(QStringLiteral("monitor.conf"))));
        return std::nullopt;
    }
    // Opened only to learn whether it can be read and, if not, why; QSettings and writtenOf() open
    // it by name afterwards. QSettings would take a missing file for an empty one.
    if (!QFileInfo(fileName).isFile() || !file.open(QIODevice::ReadOnly)) {
        fail(
            QStringLiteral("Файл настроек %1 не читается: %2")
                .arg(fileName, QFileInfo::exists(fileName) ? file.errorString() : QStringLiteral("его нет")));
        return std::nullopt;
    }
    file.close();

    QSettings ini(fileName, QSettings::IniFormat);
    // Has to come before a value is read. Without it QSettings takes the bytes as Latin-1, and
    // Cyrillic text would come out garbled.
    ini.setIniCodec("UTF-8");
    if (ini.status() != QSettings::NoError) {
        fail(QStringLiteral("Файл настроек %1 не разобрать как INI").arg(fileName));
        return std::nullopt;
    }

    // Whoever can rewrite the file can send the passwords it names to a host of theirs.
    const QString changeable = othersCanChange(fileName);
    // Ends the reading, unlike the problems below: when others can write the file, the password
    // sources it names are not even looked up.
    if (!changeable.isEmpty()) {
        fail(QStringLiteral("Файл настроек %1 не принят: %2. Настройки монитора меняют только его "
                            "пользователь и root.")
                 .arg(fileName, changeable));
        return std::nullopt;
    }

    const Written written = writtenOf(fileName);
    const auto text = [&ini, &written](const QString& key) { return textOf(ini, written, key); };
    // "строка 12: " where the key is written, for a message about its value.
    const auto at = [&written](const QString& group, const QString& key) {
        const int line = written.lineOf(group, key);
        return line > 0 ? QStringLiteral("строка %1: ").arg(line) : QString();
    };
    MonitorConfig config;
    config.fileName = fileName;
    const bool fileOwnerOnly = isOwnerOnly(fileName);

    // What a typo leaves unread is said, with what was probably meant, in the file's order.
    QMultiMap<int, QString> typos;
    // Messages are filed by line number, so the map hands them out sorted, although the keys
    // further down come from a hash in no set order. A multi-map keeps both if two fall on one
    // line.
    for (const int line : written.strayLines)
        typos.insert(line,
            QStringLiteral("строка %1: не ключ=значение и не раздел [имя]; комментарий начинается с ; или #")
                .arg(line));
    for (const QString& group : written.groups) {
        const int line = written.groupLines.value(group);
        const QString id = group.section(QLatin1Char('.'), 1);
        if (group.startsWith(ServerPrefix) || group.startsWith(RegisterPrefix)) {
            if (id.isEmpty())
                typos.insert(line, QStringLiteral("строка %1: [%2] без имени: [%2имя]").arg(line).arg(group));
            continue;
        }
        if (group == MonitorGroup || group == LoggerGroup || group == JournalGroup)
            continue;
        const QString head = group.section(QLatin1Char('.'), 0, 0);
        QString hint = nearest(group, { MonitorGroup, LoggerGroup, JournalGroup });
        if (group.contains(QLatin1Char('.'))) {
            // For [sever.shop1] the part before the dot is compared alone: "sever" is one edit
            // from "server", and the id is put back to suggest "server.shop1". If that part is
            // like neither kind, the hint from the whole name stays.
            const QString kind = nearest(head, { ServerPrefix.chopped(1), RegisterPrefix.chopped(1) });
            if (!kind.isEmpty())
                hint = kind + QLatin1Char('.') + id;
        }
        typos.insert(line,
            QStringLiteral("строка %1: неизвестный раздел [%2]; %3")
                .arg(line)
                .arg(group,
                    hint.isEmpty() ? QStringLiteral(
                        "разделы: [monitor], [LOGGER], [journal], [server.имя], [register.имя]")
                                   : QStringLiteral("может быть, [%1]?").arg(hint)));
    }
    for (auto it = written.values.constBegin(); it != written.values.constEnd(); ++it) {
        const QString group = it.key().section(QLatin1Char('/'), 0, 0);
        const QString key = it.key().section(QLatin1Char('/'), 1);
        const QStringList& known = keysOf(group);
        if (known.contains(key))
            continue;
        // Must come before the test below: General has no known keys, so keys above the first
        // section would otherwise be passed over without a word.
        if (group == QLatin1String("General")) {
            typos.insert(it.value().line,
                QStringLiteral("строка %1: %2 стоит до первого раздела; ключи пишут в разделах [monitor], "
                               "[LOGGER], [server.имя], [register.имя]")
                    .arg(it.value().line)
                    .arg(key));
            continue;
        }
        if (known.isEmpty())
            continue; // the section itself is said
        const QString hint = nearest(key, known);
        typos.insert(it.value().line,
            QStringLiteral("строка %1: [%2] %3 — неизвестный ключ; %4")
                .arg(it.value().line)
                .arg(group, key,
                    hint.isEmpty() ? QStringLiteral("ключи раздела: %1").arg(known.join(QStringLiteral(", ")))
                                   : QStringLiteral("может быть, %1?").arg(hint)));
    }
    for (const QString& typo : qAsConst(typos))
        fail(typo);

    // Reads a whole number between low and high, both included. fallback is returned for a missing
    // key, and also after a bad value, so that the reading can go on; the error recorded has by
    // then settled that the result is discarded. interval=3 is below 5 and is reported with its
    // line. The key is named from the root, so this must not be called between beginGroup() and
    // endGroup().
    const auto number = [&](const QString& group, const QString& key, int fallback, int low, int high) {
        const QVariant value = ini.value(group + QLatin1Char('/') + key);
        if (!value.isValid())
            return fallback;
        bool ok = false;
        const int n = value.toString().trimmed().toInt(&ok);
        if (!ok || n < low || n > high) {
            fail(QStringLiteral("%1[%2] %3: нужно целое число от %4 до %5, а указано «%6»")
                     .arg(at(group, key), group, key)
                     .arg(low)
                     .arg(high)
                     .arg(value.userType() == QMetaType::QStringList
                             ? value.toStringList().join(QLatin1Char(','))
                             : value.toString()));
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
            fail(QStringLiteral("%1[monitor] listen: нужен адрес и порт (127.0.0.1:9531), а указано «%2»")
                     .arg(at(MonitorGroup, Key::Listen), listen));
    }
    config.shiftsFile = text(MonitorGroup + QLatin1Char('/') + Key::ShiftsFile);
    config.logPath = text(LoggerGroup + QLatin1Char('/') + Key::Path);
    config.keepLogs = static_cast<unsigned int>(number(LoggerGroup, Key::Keep, 10, 1, 1000));
    config.maxLogMegabytes = number(LoggerGroup, Key::MaxSize, DefaultMaxLogMegabytes, 1, 100000);
    const QString level = text(LoggerGroup + QLatin1Char('/') + Key::Level).toLower();
    if (level == QLatin1String("debug"))
        config.logLevel = QtDebugMsg;
    else if (level == QLatin1String("warning"))
        config.logLevel = QtWarningMsg;
    else if (!level.isEmpty() && level != QLatin1String("info"))
        fail(QStringLiteral("%1[LOGGER] level: debug, info или warning, а указано «%2»")
                 .arg(at(LoggerGroup, Key::Level), level));

    readJournal(ini, text, number, fail, &config.journal);

    // Maps a server's id to its place in config.servers; a place stays right as the list grows,
    // which a pointer to an item need not. The servers are read before the registers, so a
    // [register.…] section may stand above its server in the file.
    QHash<QString, int> serverIndex;
    const QStringList groups = ini.childGroups();
    for (const QString& group : groups) {
        if (!group.startsWith(ServerPrefix))
            continue;
        // From here to endGroup() keys are relative to the section, for ini and for text() alike,
        // while at() and written still need the section's name.
        ini.beginGroup(group);
        const auto value = [&text](const QString& key) { return text(key); };
        const auto where = [&at, &group](const QString& key) { return at(group, key); };
        Server server;
        server.id = group.mid(ServerPrefix.size());
        server.host = value(Key::Host);
        if (server.host.isEmpty())
            fail(QStringLiteral("[%1] host: не указан адрес сервера").arg(group));
        const QString scheme = value(Key::Scheme).toLower();
        server.scheme = scheme.isEmpty() ? QStringLiteral("http") : scheme;
        if (server.scheme != QLatin1String("http") && server.scheme != QLatin1String("https"))
            fail(QStringLiteral("%1[%2] scheme: http или https, а указано «%3»")
                     .arg(where(Key::Scheme), group, scheme));
        const QString portText = value(Key::Port);
        bool portOk = false;
        // An empty or non-numeric port gives 0 with portOk false. The cast further down may cut a
        // number over 65535, but such a server does not leave read(), the error having been
        // recorded.
        const uint port = portText.toUInt(&portOk);
        if (!portOk || port == 0 || port > 65535)
            fail(QStringLiteral("%1[%2] port: нужен порт от 1 до 65535, а указано «%3»")
                     .arg(where(Key::Port), group, portText));
        server.port = static_cast<quint16>(port);
        const QString fingerprint = value(Key::Fingerprint);
        if (!fingerprint.isEmpty()) {
            server.fingerprint = parseFingerprint(fingerprint);
            if (server.fingerprint.isEmpty())
                fail(QStringLiteral("%1[%2] fingerprint: нужен отпечаток SHA-256 сертификата (32 байта в "
                                    "шестнадцатеричной записи), а указано «%3»")
                         .arg(where(Key::Fingerprint), group, fingerprint));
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
            fail(QStringLiteral("%1[%2] timezone: часовой пояс «%3» неизвестен (пример: Europe/Moscow)")
                     .arg(where(Key::TimeZone), group, zone));

        // Exactly one place for the password.
        QStringList sources;
        for (const QString& key :
            { Key::Password, Key::PasswordFile, Key::PasswordEnv, Key::PasswordStore }) {
            // Presence is what counts, not the value: an empty "password=" next to password-env
            // makes two sources and is refused.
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
            // Taken from the file as written, because text() would lose what follows a ";". A
            // value such as p;q,r arrives whole, and quotes around it keep blanks at either end.
            server.password = freeText(written.values.value(group + QLatin1Char('/') + Key::Password).value);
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
            // The messages depend on the order of the checks: a name given, a file that can be
            // read, then who may read it, then who may change it. The password is read only after
            // all of them have passed.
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
            } else if (const QString other = othersCanChange(server.passwordFrom); !other.isEmpty()) {
                // Closing the file to other readers is not enough: in a folder they can write to,
                // they could put another file in its place.
                fail(QStringLiteral("[%1] password-file: файл с паролем %2 не принят: %3")
                         .arg(group, server.passwordFrom, other));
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
            // The password stays empty here, and source records where it is to come from.
            // password-store=no is an error, because the presence of the key has already made it
            // the one source.
            server.source = PasswordSource::SecretStore;
            if (!isYes(value(Key::PasswordStore)))
                fail(QStringLiteral("%1[%2] password-store: укажите yes, чтобы брать пароль из хранилища "
                                    "паролей, или другой источник пароля")
                         .arg(where(Key::PasswordStore), group));
        }

        // The four fields are serial, registration number, INN and name, as in the Register built
        // further down. A number listed here fills just its own field, until a [register.…]
        // section brings the rest.
        for (const QString& serial : listOf(ini.value(Key::Serials)))
            server.registers.append({ serial, QString(), QString(), QString() });
        for (const QString& regNumber : listOf(ini.value(Key::RegNumbers)))
            server.registers.append({ QString(), regNumber, QString(), QString() });
        // beginGroup() nests: without this the next section would be looked up inside this one.
        ini.endGroup();

        // The size before the append is the index the server is about to get, 0 for the first. A
        // server with errors is added as well, so that its register sections are not reported as
        // pointing nowhere.
        serverIndex.insert(server.id, config.servers.size());
        config.servers.append(server);
    }

    for (const QString& group : groups) {
        if (!group.startsWith(RegisterPrefix))
            continue;
        ini.beginGroup(group);
        const auto value = [&text](const QString& key) { return text(key); };
        const QString serverId = value(Key::Server);
        Register reg { value(Key::Serial), value(Key::RegNumber), value(Key::Inn),
            freeText(written.values.value(group + QLatin1Char('/') + Key::Name).value) };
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
            // With serials=0001 under [server.a], a [register.x] with server=a and serial=0001
            // takes that entry over, bringing its INN and name, instead of adding a second one. An
            // entry that already has a name is not replaced: the section is appended, and the
            // check for repeats below judges it.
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
            // The bars keep the fields apart: serial 1 gives "1||" and registration number 1 gives
            // "|1|". The INN is part of the key, so one registration number under two INNs makes
            // two registers. The name is not, so the same register under a second name is a
            // repeat.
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
