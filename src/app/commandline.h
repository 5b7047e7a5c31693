#pragma once

#include <QStringList>

// What the program's own command line asks for, before any window exists.
namespace CommandLine {

// handle() returns this when the window is to open.
constexpr int ContinueToWindow = -1;
// Exit status for a command line the program does not understand, as getopt-style tools use.
constexpr int UsageError = 2;

// Answers --help and --version and refuses what neither the program nor Qt knows. Returns the
// exit status, or ContinueToWindow when the window is to open.
int handle(const QStringList& arguments);

// True when handle() will answer the raw arguments without the window: help, the version, or an
// option or argument nobody knows. Answered before the GUI application exists, they need no
// screen, so they work on a machine without a display as well.
bool isAnsweredWithoutScreen(int argc, char* argv[]);

} // namespace CommandLine
