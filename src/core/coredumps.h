#pragma once

// Core dumps of the program would hold what its memory holds: the cashiers' passwords, typed or
// read back from the secret store, and the server's replies.
namespace CoreDumps {

// Switches core dumps off for this process: no core file of any size, and (on Linux) the process
// no longer dumpable, so that neither the kernel's dump handler nor another process of the same
// user attaching to it can copy its memory. Called first thing in main, before any password can
// be in memory. Where the system has no such limits (Windows) it does nothing. False when any of
// it could not be done.
bool disable();

} // namespace CoreDumps
