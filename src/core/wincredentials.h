#pragma once

#include <QString>

// The current user's generic credentials in the Windows Credential Manager, kept on this
// machine (not roaming): one per target name, with a user name shown beside it and the secret as
// its blob (UTF-16, as Windows' own tools keep a password). Each call answers at once; the
// secret store runs them on a thread of its own. Built on Windows only.
class WinCredentials {
public:
    struct Answer {
        enum Kind { Done, NotFound, Failed };
        Kind kind = Failed;
        QString secret; // read(): the secret found
        QString userName; // read(): the user name kept with it
        unsigned long code = 0; // the system's error code where the call failed
        QString message; // what failed, in words; never holds the secret
        bool ok() const { return kind == Done; }
    };

    // The longest secret a credential holds, in UTF-16 code units.
    static int maxSecretLength();

    // Makes or replaces the credential |target|.
    static Answer write(const QString& target, const QString& userName, const QString& secret);
    static Answer read(const QString& target);
    // Removes it; NotFound where there was none.
    static Answer remove(const QString& target);
};
