#pragma once

// The process's peak resident memory, for tests and benchmarks that bound what a piece of work
// may cost. Plain C++ and the system's own calls, so that a benchmark child can report it
// without more than this header. Windows needs psapi (the parvelin_peakmemory target).

#include <cstdlib>
#include <fstream>
#include <string>

#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

namespace peakmemory {

// The peak resident size in KiB so far (since the last resetPeak() where that worked); -1 when
// the system does not tell.
inline long long peakKiB()
{
#ifdef _WIN32
    PROCESS_MEMORY_COUNTERS counters {};
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        return -1;
    return static_cast<long long>(counters.PeakWorkingSetSize / 1024);
#else
    // Linux: the high-water mark of this process image, which resetPeak() can lower.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.compare(0, 6, "VmHWM:") == 0)
            return std::strtoll(line.c_str() + 6, nullptr, 10);
    }
    // Elsewhere: the rusage figure, which counts from the process's start and never drops.
    rusage usage {};
    if (getrusage(RUSAGE_SELF, &usage) != 0)
        return -1;
    return usage.ru_maxrss;
#endif
}

// Lowers the peak to the present size, so that the next peakKiB() tells what came after; false
// where the peak can only grow (Windows keeps it for the process's life, old Linux kernels too).
inline bool resetPeak()
{
#ifdef _WIN32
    return false;
#else
    std::ofstream clearRefs("/proc/self/clear_refs");
    clearRefs << "5";
    clearRefs.flush();
    return bool(clearRefs);
#endif
}

} // namespace peakmemory
