#pragma once

#include <QStringList>

// What the program's own command line asks for, before any window exists.
namespace CommandLine {

// handle() returns this when the window is to open.
constexpr int ContinueToWindow = -1;
// Exit status for a command line the program does not understand, as getopt-style tools use.
constexpr int UsageError = 2;

// Answers --help and --version and refuses what the program does not know. Returns the exit
// status, or ContinueToWindow when the window is to open.
int handle(const QStringList& arguments);

// True when the raw arguments ask for help or the version, which need no screen: answered
// before the GUI application exists, they work on a machine without a display as well.
bool asksForHelpOrVersion(int argc, char* argv[]);

} // namespace CommandLine
