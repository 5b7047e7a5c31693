// Loads what the Windows build ships beside the program and uses each as the program will:
//   parvelin-shipcheck.exe REPORT WORK_FOLDER
// writes one line per part into REPORT ("sqlite: ok ...", "xlsx: ok ...", "credentials: ok ...", or
// "...: FAILED <why>") and exits non-zero when any failed. Under Wine a program's standard output
// does not reach Linux, hence the file.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextStream>
#include <QTimer>

#include <xlsxwriter.h>

#include "wincredentials.h"

namespace {

// A row with Cyrillic text and a sum, written and read back through the shipped SQLite driver.
QString checkSqlite(const QString& folder)
{
    const QString file = QDir(folder).filePath(QStringLiteral("journal-check.sqlite"));
    QFile::remove(file);
    QString result;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
        if (!db.isValid())
            return QStringLiteral("FAILED no QSQLITE driver (drivers: %1)")
                .arg(QSqlDatabase::drivers().join(QLatin1Char(' ')));
        db.setDatabaseName(file);
        if (!db.open())
            return QStringLiteral("FAILED open: ") + db.lastError().text();
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("CREATE TABLE docs (number INTEGER PRIMARY KEY, kind TEXT, sum INTEGER)")))
            return QStringLiteral("FAILED create: ") + q.lastError().text();
        q.prepare(QStringLiteral("INSERT INTO docs (number, kind, sum) VALUES (?, ?, ?)"));
        q.addBindValue(5);
        q.addBindValue(QStringLiteral("Кассовый чек"));
        q.addBindValue(123450);
        if (!q.exec())
            return QStringLiteral("FAILED insert: ") + q.lastError().text();
        if (!q.exec(QStringLiteral("SELECT kind, sum, sqlite_version() FROM docs WHERE number = 5")) || !q.next())
            return QStringLiteral("FAILED select: ") + q.lastError().text();
        if (q.value(0).toString() != QStringLiteral("Кассовый чек") || q.value(1).toLongLong() != 123450)
            return QStringLiteral("FAILED read back: ") + q.value(0).toString();
        result = QStringLiteral("ok (SQLite %1, %2)").arg(q.value(2).toString(), QDir::toNativeSeparators(file));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
    return result;
}

// A workbook of one sheet through the shipped libxlsxwriter, under a Cyrillic name as the journal
// proposes them (libxlsxwriter takes UTF-8 names); the Linux side reads it back.
QString checkXlsx(const QString& folder)
{
    const QString file = QDir(folder).filePath(QStringLiteral("журнал.xlsx"));
    QFile::remove(file);
    const QByteArray name = QDir::toNativeSeparators(file).toUtf8();
    lxw_workbook* book = workbook_new(name.constData());
    if (!book)
        return QStringLiteral("FAILED workbook_new");
    lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);
    worksheet_write_string(sheet, 0, 0, QStringLiteral("Кассовый чек").toUtf8().constData(), nullptr);
    worksheet_write_number(sheet, 0, 1, 1234.5, nullptr);
    const lxw_error error = workbook_close(book);
    if (error != LXW_NO_ERROR)
        return QStringLiteral("FAILED close: ") + QString::fromUtf8(lxw_strerror(error));
    return QStringLiteral("ok (libxlsxwriter %1, %2)")
        .arg(QString::fromLatin1(LXW_VERSION), QDir::toNativeSeparators(file));
}

// Stores, reads and forgets a password in the Credential Manager through the program's own calls,
// under a name of its own.
QString checkCredentials()
{
    const QString target = QStringLiteral("parvelin-shipcheck/fs.example.test%3A8180/79990000001/shop-1");
    const QString cashier = QStringLiteral("79990000001");
    const QString password = QStringLiteral("пароль-4471");
    const WinCredentials::Answer written = WinCredentials::write(target, cashier, password);
    if (!written.ok())
        return QStringLiteral("FAILED store: ") + written.message;
    const WinCredentials::Answer read = WinCredentials::read(target);
    if (!read.ok())
        return QStringLiteral("FAILED read: ") + read.message;
    if (read.secret != password || read.userName != cashier)
        return QStringLiteral("FAILED read back another password or user name (%1)").arg(read.userName);
    const WinCredentials::Answer forgotten = WinCredentials::remove(target);
    if (!forgotten.ok())
        return QStringLiteral("FAILED forget: ") + forgotten.message;
    const WinCredentials::Answer again = WinCredentials::read(target);
    if (again.kind != WinCredentials::Answer::NotFound)
        return QStringLiteral("FAILED still there after forgetting (%1)").arg(again.message);
    return QStringLiteral("ok (stored, read back, forgotten)");
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3)
        return 2;
    QFile report(args.at(1));
    if (!report.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return 2;
    QTextStream out(&report);
    out.setCodec("UTF-8");
    QDir().mkpath(args.at(2));
    bool ok = true;
    const auto line = [&](const char* part, const QString& result) {
        out << part << ": " << result << '\n';
        out.flush();
        ok = ok && result.startsWith(QStringLiteral("ok"));
    };
    line("sqlite", checkSqlite(args.at(2)));
    line("xlsx", checkXlsx(args.at(2)));
    line("credentials", checkCredentials());
    return ok ? 0 : 1;
}
