#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

// Makes |folder| the program's data folder for this test: the journal's (PARVELIN_DATA_HOME,
// which the program follows on every system) and, on Linux, the user's data folder of Qt's
// standard paths (XDG_DATA_HOME), which Windows has no variable for. An empty |folder| gives
// back the folders the suite set for the test, |previous| (from dataHome()).
struct DataHome {
    QByteArray journal;
    QByteArray xdg;
};

inline DataHome dataHome()
{
    return { qgetenv("PARVELIN_DATA_HOME"), qgetenv("XDG_DATA_HOME") };
}

inline void setDataHome(const DataHome& home)
{
    const auto put = [](const char* name, const QByteArray& value) {
        if (value.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, value);
    };
    put("PARVELIN_DATA_HOME", home.journal);
    put("XDG_DATA_HOME", home.xdg);
}

inline void useDataHome(const QString& folder)
{
    setDataHome({ QFile::encodeName(QDir(folder).filePath(QStringLiteral("parvelin"))), QFile::encodeName(folder) });
}
