#pragma once

// Every test's waits fail at their bound, where they are. Included ahead of each test's own code
// (tests/CMakeLists.txt), so that QtTest's QTRY_* macros are these from the start.
//
// QtTest's QTRY_* keep polling for twice their timeout after a failure, only to say how long would
// have been enough: a 120 s wait failed after six minutes, past CTest's bound, which then killed
// the test before its FAIL line and location were printed. Here a QTRY_* fails at its timeout.

#include <QtTest/qtestcase.h>

#ifndef QTRY_TIMEOUT_DEBUG_IMPL
#error "QtTest's QTRY_* are built differently in this Qt: look again at what a failing wait costs"
#endif
#undef QTRY_TIMEOUT_DEBUG_IMPL
#define QTRY_TIMEOUT_DEBUG_IMPL(expr, timeoutValue, step)

// Only a hang is caught by this bound: everything a test waits for comes far sooner. CTest ends a
// test after 300 s; the Windows run under Wine, where a download of thousands of documents takes
// minutes on a busy machine, bounds a whole test at 900 s.
#ifdef Q_OS_WIN
constexpr int HangGuard = 600000;
#else
constexpr int HangGuard = 120000;
#endif
