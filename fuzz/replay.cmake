# Every input that ever crashed a fuzz target (fuzz/regressions/<name>/), and the seeds beside
# them (fuzz/corpus/<name>/), replayed by the ordinary test run: fuzz_replay_<name> is the fuzz
# target's entry point built with the ordinary compiler under a small main() that feeds it each
# file once. Under PARVELIN_SANITIZE the replay runs with the sanitizers too.
include(${CMAKE_CURRENT_LIST_DIR}/targets.cmake)
find_package(Qt5 5.15 REQUIRED COMPONENTS Test)

# The libFuzzer build has the real fuzzers, which replay files themselves.
if(PARVELIN_FUZZ)
    return()
endif()

foreach(name IN LISTS PARVELIN_FUZZ_TARGETS)
    add_executable(fuzz_replay_${name}
        ${CMAKE_CURRENT_LIST_DIR}/fuzz_${name}.cpp
        ${CMAKE_CURRENT_LIST_DIR}/replaymain.cpp)
    target_link_libraries(fuzz_replay_${name} PRIVATE ${PARVELIN_FUZZ_LIBS_${name}} parvelin_common)
    # The tests' helpers (tests/common): the reply checks feed the tests' finished reply.
    target_include_directories(fuzz_replay_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/common)
    if(BUILD_TESTING)
        add_test(NAME fuzz_replay_${name}
            COMMAND fuzz_replay_${name}
                ${CMAKE_CURRENT_LIST_DIR}/regressions/${name}
                ${CMAKE_CURRENT_LIST_DIR}/corpus/${name})
        set_tests_properties(fuzz_replay_${name} PROPERTIES
            # Full stacks for the leak suppressions that need them (tests/lsan.supp); a replay
            # is short, so the slower allocation does not matter here.
            ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:fast_unwind_on_malloc=0"
            LABELS fuzz
            TIMEOUT 300)
    endif()
endforeach()
