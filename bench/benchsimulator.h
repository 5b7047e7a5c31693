#pragma once

#include <QByteArray>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

// The fiscal-server simulator started for a benchmark, on a free port, and what it printed of
// itself ("host: …", "register.2: …") once ready.
class BenchSimulator {
public:
    BenchSimulator() = default;
    BenchSimulator(const BenchSimulator&) = delete;
    BenchSimulator& operator=(const BenchSimulator&) = delete;
    ~BenchSimulator()
    {
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished();
        }
    }

    // Starts it with |arguments| beside its port; false when it is not ready within a minute
    // (a fleet of 10,000 registers takes seconds to be made).
    bool start(const QStringList& arguments)
    {
        process.setProgram(QStringLiteral(PARVELIN_SIM_PATH));
        process.setArguments(QStringList { QStringLiteral("--port"), QStringLiteral("0") } + arguments);
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start();
        if (!process.waitForStarted(10000))
            return false;
        QByteArray out;
        while (!out.contains("\nready\n") && process.waitForReadyRead(60000))
            out += process.readAllStandardOutput();
        for (const QByteArray& line : out.split('\n')) {
            const int colon = line.indexOf(": ");
            if (colon > 0)
                values.insert(QString::fromUtf8(line.left(colon)), QString::fromUtf8(line.mid(colon + 2)));
        }
        return out.contains("\nready\n");
    }

    QString value(const QString& key) const { return values.value(key); }

private:
    QProcess process;
    QMap<QString, QString> values;
};
