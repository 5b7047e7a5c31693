#pragma once

#include <QString>

// A password kept outside a configuration file, by the rules the monitor's servers follow: the
// first line of a file that only its owner may read, or a variable of the environment. For a
// database's role (the chain's journal) from the monitor's [journal] and the window's [JOURNAL].
namespace PasswordFrom {

// True when no one but the owner may read |fileName| (always true where files have no POSIX
// modes). Root reads anything: what counts is who the file is open to, not who runs.
bool isOwnerOnly(const QString& fileName);

// The first line of |fileName|, without its line end; empty with |error| (naming |what|, the
// setting, as "[journal] password-file") where it cannot be read, others may read it, or it is empty.
QString file(const QString& fileName, const QString& what, QString* error);
// The variable |name|; empty with |error| where it is not set or empty.
QString environment(const QString& name, const QString& what, QString* error);

} // namespace PasswordFrom
