#include "chainschema.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

// What a second migration waits for, so that two started at once never run a step twice (any
// number the database's other users do not take).
const qint64 migrationLock = Q_INT64_C(0x7061727665);

const QString VersionTable = QStringLiteral("journal_schema");

bool run(QSqlDatabase& db, const QString& sql, QString* error)
{
    QSqlQuery q(db);
    if (q.exec(sql))
        return true;
    *error = QStringLiteral("%1 (%2)").arg(q.lastError().text(), sql.left(120));
    return false;
}

// The months whose documents wait in the default partition for one of their own.
QVector<QDate> monthsInDefault(QSqlDatabase& db)
{
    QVector<QDate> months;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec(
            QStringLiteral("SELECT DISTINCT doc_month FROM documents_default WHERE doc_month > '1970-01-01' "
                           "ORDER BY doc_month")))
        return months;
    while (q.next())
        months.append(q.value(0).toDate());
    return months;
}

bool hasPartition(QSqlDatabase& db, const QString& name)
{
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT 1 FROM pg_class WHERE relname = ? AND relkind = 'r'"));
    q.addBindValue(name);
    return q.exec() && q.next();
}

// The month's partition, with the documents of that month taken out of the default partition
// (a month's partition cannot be made while the default one holds any of its documents).
bool makePartition(QSqlDatabase& db, const QDate& month, QString* error)
{
    const QString name = ChainSchema::partitionName(month);
    if (hasPartition(db, name))
        return true;
    const QString from = month.toString(Qt::ISODate);
    const QString to = month.addMonths(1).toString(Qt::ISODate);
    const QString range = QStringLiteral("doc_month >= '%1' AND doc_month < '%2'").arg(from, to);
    if (!db.transaction()) {
        *error = db.lastError().text();
        return false;
    }
    const bool made
        = run(db,
              QStringLiteral("CREATE TABLE %1 (LIKE documents INCLUDING DEFAULTS INCLUDING CONSTRAINTS)")
                  .arg(name),
              error)
        && run(db, QStringLiteral("INSERT INTO %1 SELECT * FROM documents_default WHERE %2").arg(name, range),
            error)
        && run(db, QStringLiteral("DELETE FROM documents_default WHERE %1").arg(range), error)
        && run(db,
            QStringLiteral("ALTER TABLE documents ATTACH PARTITION %1 FOR VALUES FROM ('%2') TO ('%3')")
                .arg(name, from, to),
            error);
    if (made && db.commit())
        return true;
    if (made)
        *error = db.lastError().text();
    db.rollback();
    return false;
}

} // namespace

namespace ChainSchema {

const QVector<Step>& steps()
{
    static const QVector<Step> list {
        // 1: the documents, partitioned by month, and the numbers stored of each register. Texts
        // compared and sorted byte by byte ("C"), as SQLite does: times are ISO text without a
        // zone, which then sorts as it reads, as in the file.
        { 1,
            {
                QStringLiteral("CREATE SEQUENCE documents_id"),
                QStringLiteral("CREATE TABLE document_numbers ("
                               " serial text COLLATE \"C\" NOT NULL,"
                               " fd integer NOT NULL,"
                               " id bigint NOT NULL,"
                               " doc_month date NOT NULL,"
                               " PRIMARY KEY (serial, fd))"),
                QStringLiteral("CREATE TABLE documents ("
                               " id bigint NOT NULL,"
                               " serial text COLLATE \"C\" NOT NULL,"
                               " regnumber text COLLATE \"C\" NOT NULL DEFAULT '',"
                               " inn text COLLATE \"C\" NOT NULL DEFAULT '',"
                               " fd integer NOT NULL,"
                               " doc_time text COLLATE \"C\" NOT NULL DEFAULT '',"
                               " doc_month date NOT NULL,"
                               " doc_type integer NOT NULL DEFAULT 0,"
                               " name text NOT NULL DEFAULT '',"
                               " sign integer NOT NULL DEFAULT 0,"
                               " total bigint NOT NULL DEFAULT 0,"
                               " cash bigint NOT NULL DEFAULT 0,"
                               " electronic bigint NOT NULL DEFAULT 0,"
                               " shift integer NOT NULL DEFAULT 0,"
                               " shift_number integer NOT NULL DEFAULT 0,"
                               " fiscal_sign text COLLATE \"C\" NOT NULL DEFAULT '',"
                               " items text NOT NULL DEFAULT '',"
                               " items_folded text NOT NULL DEFAULT '',"
                               " stored_at timestamptz NOT NULL DEFAULT now(),"
                               " json jsonb NOT NULL,"
                               " PRIMARY KEY (id, doc_month))"
                               " PARTITION BY RANGE (doc_month)"),
                QStringLiteral("CREATE TABLE documents_default PARTITION OF documents DEFAULT"),
                // What the finders use: a register's days, the days of all, a total, a shift and
                // its number, the fiscal sign (with the FD number and the time, the QR line's
                // fields), a number of a register, and a register by its registration number.
                QStringLiteral("CREATE INDEX documents_time ON documents (serial, doc_time)"),
                QStringLiteral("CREATE INDEX documents_all_time ON documents (doc_time)"),
                QStringLiteral("CREATE INDEX documents_total ON documents (total)"),
                QStringLiteral("CREATE INDEX documents_shift ON documents (shift, shift_number)"),
                QStringLiteral("CREATE INDEX documents_sign ON documents (fiscal_sign)"),
                QStringLiteral("CREATE INDEX documents_number ON documents (serial, fd)"),
                QStringLiteral("CREATE INDEX documents_regnumber ON documents (regnumber, inn)"),
            } },
        // 2: the download's ledger, as in the file: the numbers each download set out to fetch,
        // and those the server could not give.
        { 2,
            {
                QStringLiteral("CREATE TABLE failures ("
                               " serial text COLLATE \"C\" NOT NULL,"
                               " fd integer NOT NULL,"
                               " reason text NOT NULL DEFAULT '',"
                               " tries integer NOT NULL DEFAULT 1,"
                               " last_try timestamptz NOT NULL DEFAULT now(),"
                               " PRIMARY KEY (serial, fd))"),
                QStringLiteral("CREATE TABLE wanted ("
                               " serial text COLLATE \"C\" NOT NULL,"
                               " first_fd integer NOT NULL,"
                               " last_fd integer NOT NULL,"
                               " PRIMARY KEY (serial, first_fd, last_fd))"),
            } },
        // 3: the returns' ledger, as in the file.
        { 3,
            {
                QStringLiteral("CREATE TABLE returns ("
                               " id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
                               " serial text COLLATE \"C\" NOT NULL,"
                               " receipt integer NOT NULL,"
                               " session text NOT NULL,"
                               " confirmed boolean NOT NULL DEFAULT false,"
                               " return_number integer NOT NULL DEFAULT 0,"
                               " after_number integer NOT NULL DEFAULT 0,"
                               " cash bigint NOT NULL DEFAULT 0,"
                               " electronic bigint NOT NULL DEFAULT 0,"
                               " made_at timestamptz NOT NULL DEFAULT now())"),
                QStringLiteral("CREATE INDEX returns_receipt ON returns (serial, receipt)"),
                QStringLiteral("CREATE TABLE returned_items ("
                               " return_id bigint NOT NULL REFERENCES returns(id) ON DELETE CASCADE,"
                               " item integer NOT NULL,"
                               " name text NOT NULL DEFAULT '',"
                               " quantity bigint NOT NULL,"
                               " sum bigint NOT NULL,"
                               " vat bigint NOT NULL DEFAULT 0,"
                               " PRIMARY KEY (return_id, item))"),
            } },
        // 4: the item names' trigram index: a piece of a name is found from it (LIKE '%…%'),
        // not by reading every row. pg_trgm is an extension the database's owner may add.
        { 4,
            {
                QStringLiteral("CREATE EXTENSION IF NOT EXISTS pg_trgm"),
                QStringLiteral(
                    "CREATE INDEX documents_items ON documents USING gin (items_folded gin_trgm_ops)"),
            } },
        // 5: the roles. The feed's inserts and reads the documents (never changes or removes
        // one) and keeps the download's ledger; the reader's reads everything and writes nothing.
        { 5,
            {
                QStringLiteral(
                    "DO $$ BEGIN"
                    " IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'parvelin_writer') THEN"
                    " CREATE ROLE parvelin_writer NOLOGIN; END IF;"
                    " IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'parvelin_reader') THEN"
                    " CREATE ROLE parvelin_reader NOLOGIN; END IF;"
                    " END $$"),
                QStringLiteral(
                    "GRANT SELECT, INSERT ON documents, document_numbers, wanted TO parvelin_writer"),
                QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE ON failures TO parvelin_writer"),
                QStringLiteral("GRANT USAGE ON SEQUENCE documents_id TO parvelin_writer"),
                QStringLiteral("GRANT SELECT ON journal_schema TO parvelin_writer, parvelin_reader"),
                QStringLiteral("GRANT SELECT ON documents, document_numbers, wanted, failures, returns, "
                               "returned_items TO parvelin_reader"),
            } },
    };
    return list;
}

int latestVersion()
{
    return steps().isEmpty() ? 0 : steps().constLast().version;
}

QString partitionName(const QDate& month)
{
    return QStringLiteral("documents_y%1m%2").arg(month.year()).arg(month.month(), 2, 10, QLatin1Char('0'));
}

QDate monthOf(const QString& isoTime)
{
    const QDate day = QDate::fromString(isoTime.left(10), Qt::ISODate);
    return day.isValid() ? QDate(day.year(), day.month(), 1) : QDate(1970, 1, 1);
}

int versionOf(QSqlDatabase& db, QString* error)
{
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("SELECT to_regclass('journal_schema') IS NOT NULL")) || !q.next()) {
        *error = q.lastError().text();
        return -1;
    }
    if (!q.value(0).toBool())
        return 0;
    if (!q.exec(QStringLiteral("SELECT coalesce(max(version), 0) FROM journal_schema")) || !q.next()) {
        *error = q.lastError().databaseText();
        return q.lastError().nativeErrorCode() == QLatin1String("42501") ? -2 : -1;
    }
    return q.value(0).toInt();
}

bool migrate(QSqlDatabase& db, QString* error, int upTo, const QDate& today)
{
    if (upTo < 0)
        upTo = latestVersion();
    // The server's notes ("already exists, skipping") are no news to the one who migrates.
    QSqlQuery(db).exec(QStringLiteral("SET client_min_messages TO warning"));
    if (!run(db, QStringLiteral("SELECT pg_advisory_lock(%1)").arg(migrationLock), error))
        return false;
    const auto done = [&](bool ok) {
        QSqlQuery(db).exec(QStringLiteral("SELECT pg_advisory_unlock(%1)").arg(migrationLock));
        return ok;
    };
    if (!run(db,
            QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (version integer PRIMARY KEY,"
                           " applied_at timestamptz NOT NULL DEFAULT now())")
                .arg(VersionTable),
            error))
        return done(false);
    const int from = versionOf(db, error);
    if (from < 0)
        return done(false);
    for (const Step& step : steps()) {
        if (step.version <= from || step.version > upTo)
            continue;
        if (!db.transaction()) {
            *error = db.lastError().text();
            return done(false);
        }
        bool ok = true;
        for (const QString& sql : step.statements) {
            if (!(ok = run(db, sql, error)))
                break;
        }
        if (ok)
            ok = run(db,
                QStringLiteral("INSERT INTO %1 (version) VALUES (%2)").arg(VersionTable).arg(step.version),
                error);
        if (ok && !db.commit()) {
            *error = db.lastError().text();
            ok = false;
        }
        if (!ok) {
            db.rollback();
            *error = QStringLiteral("шаг %1: %2").arg(step.version).arg(*error);
            return done(false);
        }
    }
    if (qMin(upTo, latestVersion()) >= 1) {
        const QDate now(today.year(), today.month(), 1);
        QVector<QDate> months = monthsInDefault(db);
        for (QDate m = now.addMonths(-1); m <= now.addMonths(12); m = m.addMonths(1))
            months.append(m);
        for (const QDate& month : qAsConst(months)) {
            if (!makePartition(db, month, error))
                return done(false);
        }
    }
    return done(true);
}

} // namespace ChainSchema
