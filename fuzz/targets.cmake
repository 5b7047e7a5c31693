# The fuzz targets: fuzz_<name>.cpp each, with the narrowest library that holds what it feeds.
# Shared by the libFuzzer build (fuzz/CMakeLists.txt) and the replay tests (fuzz/replay.cmake).
set(PARVELIN_FUZZ_TARGETS gzuncompress fsauth reply document cbstatus journalrecord receiptqr monitorconfig metricshead)
set(PARVELIN_FUZZ_LIBS_gzuncompress auxkit)
set(PARVELIN_FUZZ_LIBS_fsauth parvelin_core)
set(PARVELIN_FUZZ_LIBS_reply parvelin_network)
set(PARVELIN_FUZZ_LIBS_document parvelin_docs)
# The status model runs under QAbstractItemModelTester (Qt Test).
set(PARVELIN_FUZZ_LIBS_cbstatus parvelin_status Qt5::Test)
set(PARVELIN_FUZZ_LIBS_journalrecord parvelin_journal)
set(PARVELIN_FUZZ_LIBS_receiptqr parvelin_journalexport)
set(PARVELIN_FUZZ_LIBS_monitorconfig parvelin_monitor)
set(PARVELIN_FUZZ_LIBS_metricshead parvelin_monitor)
# Qt 5.15's JSON parser leaks on duplicate keys (see tests/lsan.supp); the suppression needs full
# stacks, which slow allocation. scripts/fuzz.sh reads these per target:
#   PARVELIN_FUZZ_LSAN_<name>   more LeakSanitizer options
#   PARVELIN_FUZZ_ASAN_<name>   more AddressSanitizer options
#   PARVELIN_FUZZ_FLAGS_<name>  more libFuzzer flags
# The reply checks keep leak detection at a tenth of the speed. The document page and the status
# tree lay out text per input, so full stacks would leave a few dozen inputs a second; they fuzz
# without leak checks, and their inputs are checked for leaks when the test run replays them.
set(PARVELIN_FUZZ_LSAN_reply fast_unwind_on_malloc=0)
# The journal's record of a document decodes JSON as the reply does: the same suppression.
set(PARVELIN_FUZZ_LSAN_journalrecord fast_unwind_on_malloc=0)
set(PARVELIN_FUZZ_ASAN_document detect_leaks=0)
set(PARVELIN_FUZZ_FLAGS_document -detect_leaks=0)
set(PARVELIN_FUZZ_ASAN_cbstatus detect_leaks=0)
set(PARVELIN_FUZZ_FLAGS_cbstatus -detect_leaks=0)
