# The journal's pure pieces for the accountant and the finders: the table handed to the exports,
# the XLSX (libxlsxwriter) and CSV writers, the shift summaries and the receipt QR text reader.
# Qt Core only, no Widgets: the journal page calls them, the tests and benchmarks link them alone.
pkg_check_modules(XLSXWRITER REQUIRED IMPORTED_TARGET xlsxwriter)
add_library(parvelin_journalexport STATIC
    ${CMAKE_CURRENT_LIST_DIR}/exporttable.h ${CMAKE_CURRENT_LIST_DIR}/exporttable.cpp
    ${CMAKE_CURRENT_LIST_DIR}/xlsxexport.h ${CMAKE_CURRENT_LIST_DIR}/xlsxexport.cpp
    ${CMAKE_CURRENT_LIST_DIR}/xlsxcheck.h ${CMAKE_CURRENT_LIST_DIR}/xlsxcheck.cpp
    ${CMAKE_CURRENT_LIST_DIR}/csvexport.h ${CMAKE_CURRENT_LIST_DIR}/csvexport.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shiftsummary.h ${CMAKE_CURRENT_LIST_DIR}/shiftsummary.cpp
    ${CMAKE_CURRENT_LIST_DIR}/receiptqr.h ${CMAKE_CURRENT_LIST_DIR}/receiptqr.cpp
    ${CMAKE_CURRENT_LIST_DIR}/salesfigures.h ${CMAKE_CURRENT_LIST_DIR}/salesfigures.cpp)
target_include_directories(parvelin_journalexport PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(parvelin_journalexport PUBLIC Qt5::Core PRIVATE auxkit parvelin_common PkgConfig::XLSXWRITER ZLIB::ZLIB)
