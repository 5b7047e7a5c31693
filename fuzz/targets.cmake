# The fuzz targets: fuzz_<name>.cpp each, with the narrowest library that holds what it feeds.
# Shared by the libFuzzer build (fuzz/CMakeLists.txt) and the replay tests (fuzz/replay.cmake).
set(PARVELIN_FUZZ_TARGETS gzuncompress fsauth reply document)
set(PARVELIN_FUZZ_LIBS_gzuncompress auxkit)
set(PARVELIN_FUZZ_LIBS_fsauth parvelin_core)
set(PARVELIN_FUZZ_LIBS_reply parvelin_network)
set(PARVELIN_FUZZ_LIBS_document parvelin_docs)
# Targets that decode JSON with Qt: their leak checks need full stacks (see tests/lsan.supp),
# which slows allocation, so only they get them.
set(PARVELIN_FUZZ_FULL_STACKS reply document)
