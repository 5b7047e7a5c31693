// A second program writing the journal: stores the documents FROM..TO of a register into FILE in
// batches of BATCH, one transaction each, and prints "committed N" after each, N the highest
// number that batch stored. The store's tests run it beside themselves (two writers at once) and
// kill it in the middle.
#include "journaldocs.h"
#include "journalstore.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 6) {
        std::fprintf(stderr, "usage: journal-writer FILE SERIAL FROM TO BATCH\n");
        return 2;
    }
    JournalStore store(args.at(1));
    if (!store.open()) {
        std::fprintf(stderr, "journal-writer: %s\n", store.lastError().toUtf8().constData());
        return 1;
    }
    const QString serial = args.at(2);
    const int from = args.at(3).toInt();
    const int to = args.at(4).toInt();
    const int batch = qMax(1, args.at(5).toInt());
    for (int first = from; first <= to; first += batch) {
        QVector<JournalRecord> records;
        const int last = qMin(to, first + batch - 1);
        for (int n = first; n <= last; ++n)
            records.append(JournalRecord::fromDocument(journalTestDocument(
                serial, n, QString(), 100 * n, { QStringLiteral("Товар %1").arg(n) })));
        if (store.add(records) < 0) {
            std::fprintf(stderr, "journal-writer: %s\n", store.lastError().toUtf8().constData());
            return 1;
        }
        std::printf("committed %d\n", last);
        std::fflush(stdout);
    }
    return 0;
}
