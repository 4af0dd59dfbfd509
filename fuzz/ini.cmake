tarnwick_fuzzer(fuzz_ini ${CMAKE_CURRENT_SOURCE_DIR}/IniFuzzer.cpp tarnwick_platform)
