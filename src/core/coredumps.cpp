#include "coredumps.h"

#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

namespace CoreDumps {

bool disable()
{
    bool done = true;
#ifdef Q_OS_UNIX
    // The hard limit too: nothing the process runs later can raise it again.
    const struct rlimit none {
        0, 0
    };
    done = ::setrlimit(RLIMIT_CORE, &none) == 0;
#endif
#ifdef Q_OS_LINUX
    // A pipe in core_pattern (systemd-coredump, apport) takes dumps whatever the limit says.
    done = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0 && done;
#endif
    return done;
}

} // namespace CoreDumps
