tarnwick_fuzzer(fuzz_text_reader ${CMAKE_CURRENT_SOURCE_DIR}/TextReaderFuzzer.cpp tarnwick_platform)
tarnwick_fuzzer(fuzz_search ${CMAKE_CURRENT_SOURCE_DIR}/SearchFuzzer.cpp tarnwick_split)
tarnwick_fuzzer(fuzz_matcher ${CMAKE_CURRENT_SOURCE_DIR}/MatcherFuzzer.cpp tarnwick_split)
tarnwick_fuzzer(fuzz_list_lines ${CMAKE_CURRENT_SOURCE_DIR}/ListLinesFuzzer.cpp tarnwick_split)
