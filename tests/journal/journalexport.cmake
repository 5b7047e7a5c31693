# tests: the journal's exports, shift summaries and QR text reader
# openpyxl reads the workbooks back: the system's Python, where Debian's python3-openpyxl lives,
# before any other on the path.
find_program(PARVELIN_PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT PARVELIN_PYTHON3)
    find_program(PARVELIN_PYTHON3 NAMES python3)
endif()
parvelin_add_test(tst_journalexport SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_journalexport.cpp
    LIBS parvelin_journalexport)
target_compile_definitions(tst_journalexport PRIVATE PARVELIN_PYTHON3="${PARVELIN_PYTHON3}")
parvelin_add_test(tst_receiptqr SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_receiptqr.cpp LIBS parvelin_journalexport)
parvelin_add_test(tst_shiftsummary SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_shiftsummary.cpp
    LIBS parvelin_journalexport parvelin_testsupport Qt5::Network)
