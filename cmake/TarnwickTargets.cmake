# Per-target settings shared by every library, executable and test of the project.
# Everything is attached to targets; nothing is set directory-wide.

function(tarnwick_setup_target target)
    target_compile_features(${target} PUBLIC cxx_std_20)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow)
    if(TARNWICK_SANITIZE STREQUAL "address")
        target_compile_options(${target} PUBLIC -fsanitize=address,undefined -fno-omit-frame-pointer
                                                -fno-sanitize-recover=undefined)
        target_link_options(${target} PUBLIC -fsanitize=address,undefined)
    elseif(TARNWICK_SANITIZE STREQUAL "thread")
        target_compile_options(${target} PUBLIC -fsanitize=thread -fno-omit-frame-pointer)
        target_link_options(${target} PUBLIC -fsanitize=thread)
    elseif(NOT TARNWICK_SANITIZE STREQUAL "")
        message(FATAL_ERROR "TARNWICK_SANITIZE must be empty, address or thread")
    endif()
endfunction()

function(tarnwick_library target)
    add_library(${target} STATIC ${ARGN})
    tarnwick_setup_target(${target})
endfunction()
