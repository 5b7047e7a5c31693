#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <initializer_list>

#include "wine.h"

// A command-line tool of the machine the tests run on (zbarimg, the PDF tools): its path, or an
// empty string when it is not installed. A Windows test under Wine gets the Linux tool:
// scripts/windows-test.sh puts wrappers of the tools, named <tool>.exe, on the Windows path, and
// Wine starts a Linux program as it starts any other.
inline QString hostTool(const QString& name)
{
    return QStandardPaths::findExecutable(name);
}

// The name by which such a tool finds the file at |path|: under Wine, its Linux path.
inline QString hostPath(const QString& path)
{
#ifdef Q_OS_WIN
    using ToUnix = char*(__cdecl*)(const wchar_t*);
    const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    void* const entry
        = kernel32 ? reinterpret_cast<void*>(GetProcAddress(kernel32, "wine_get_unix_file_name")) : nullptr;
    if (const auto toUnix = reinterpret_cast<ToUnix>(entry)) {
        const std::wstring native
            = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()).toStdWString();
        if (char* unixName = toUnix(native.c_str())) {
            const QString result = QString::fromUtf8(unixName);
            HeapFree(GetProcessHeap(), 0, unixName);
            return result;
        }
    }
#endif
    return path;
}

struct HostToolRun {
    bool ran = false; // started, and ended by itself within the time
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    QString why; // when it did not run through
};

// Runs |tool| with |arguments|, of which those at the indexes |files| name files.
//
// Wine hands a Windows program no handle of a Linux program it started, so nothing there can wait
// for one. Under Wine the wrapper writes the tool's output and, once the tool has ended, its exit
// status into files named by the environment, and this waits for the status file.
inline HostToolRun runHostTool(
    const QString& tool, QStringList arguments, std::initializer_list<int> files, int timeout = 120000)
{
    HostToolRun run;
    const QString program = hostTool(tool);
    if (program.isEmpty()) {
        run.why = tool + QStringLiteral(" is not installed");
        return run;
    }
    for (const int i : files)
        arguments[i] = hostPath(arguments.at(i));
    QProcess process;
    if (!runningUnderWine()) {
        process.start(program, arguments);
        if (!process.waitForFinished(timeout) || process.exitStatus() != QProcess::NormalExit) {
            run.why = process.errorString();
            process.kill();
            process.waitForFinished(5000);
            return run;
        }
        run.ran = true;
        run.exitCode = process.exitCode();
        run.out = process.readAllStandardOutput();
        run.err = process.readAllStandardError();
        return run;
    }
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("out"));
    const QString err = dir.filePath(QStringLiteral("err"));
    const QString status = dir.filePath(QStringLiteral("status"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PARVELIN_HOST_TOOL_OUT"), hostPath(out));
    environment.insert(QStringLiteral("PARVELIN_HOST_TOOL_ERR"), hostPath(err));
    environment.insert(QStringLiteral("PARVELIN_HOST_TOOL_STATUS"), hostPath(status));
    process.setProcessEnvironment(environment);
    process.setProgram(program);
    process.setArguments(arguments);
    if (!dir.isValid() || !process.startDetached()) {
        run.why = QStringLiteral("the wrapper of ") + tool + QStringLiteral(" did not start");
        return run;
    }
    const QDeadlineTimer deadline(timeout);
    while (!QFile::exists(status) && !deadline.hasExpired())
        QThread::msleep(20);
    QFile statusFile(status);
    if (!statusFile.open(QIODevice::ReadOnly)) {
        run.why = tool + QStringLiteral(" did not end in time");
        return run;
    }
    bool number = false;
    run.exitCode = statusFile.readAll().trimmed().toInt(&number);
    run.ran = number;
    QFile outFile(out);
    QFile errFile(err);
    run.out = outFile.open(QIODevice::ReadOnly) ? outFile.readAll() : QByteArray();
    run.err = errFile.open(QIODevice::ReadOnly) ? errFile.readAll() : QByteArray();
    return run;
}
