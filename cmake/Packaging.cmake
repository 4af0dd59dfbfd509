# What an installed copy carries beside the programs (licence, man pages, shell
# completions, AppStream metadata), and the Debian package CPack makes of the install tree:
# `cpack -G DEB` in the build folder.

set(TARNWICK_RELEASE_DATE "2026-12-15" CACHE STRING "Date of this release (YYYY-MM-DD)")
set(TARNWICK_MAINTAINER "Tarnwick developers <tarnwick@example.org>")
set(TARNWICK_HOMEPAGE "https://tarnwick.example.org/")
set(TARNWICK_METAINFO_ID org.example.tarnwick)
set(packaging ${PROJECT_BINARY_DIR}/packaging)

# Debian compresses man pages and changelogs with gzip -9n (no name, no time: the same
# bytes every build).
find_program(GZIP_PROGRAM gzip REQUIRED)
function(tarnwick_gzip source output)
    add_custom_command(OUTPUT ${output}
                       COMMAND ${GZIP_PROGRAM} -9n -c ${source} > ${output}
                       DEPENDS ${source}
                       VERBATIM)
endfunction()

# Man pages, with this release's version and date.
set(man_pages)
foreach(page tarnwick-split.1 Tarnwick.1)
    configure_file(${PROJECT_SOURCE_DIR}/docs/man/${page}.in ${packaging}/${page} @ONLY)
    tarnwick_gzip(${packaging}/${page} ${packaging}/${page}.gz)
    list(APPEND man_pages ${packaging}/${page}.gz)
endforeach()
if(TARGET Tarnwick)
    # `man tarnwick` for the lower-case command: a link to the program's page.
    file(MAKE_DIRECTORY ${packaging}/links)
    file(CREATE_LINK Tarnwick.1.gz ${packaging}/links/tarnwick.1.gz SYMBOLIC)
    install(FILES ${packaging}/links/tarnwick.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
    list(REMOVE_ITEM man_pages ${packaging}/Tarnwick.1.gz)
endif()
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Shell completions, each where its shell looks for them.
install(FILES ${PROJECT_SOURCE_DIR}/completions/tarnwick-split.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME tarnwick-split)
install(FILES ${PROJECT_SOURCE_DIR}/completions/_tarnwick-split
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES ${PROJECT_SOURCE_DIR}/completions/tarnwick-split.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)

# AppStream metadata of the desktop program.
configure_file(${PROJECT_SOURCE_DIR}/res/tarnwick.metainfo.xml.in
               ${packaging}/${TARNWICK_METAINFO_ID}.metainfo.xml @ONLY)
if(TARGET Tarnwick)
    install(FILES ${packaging}/${TARNWICK_METAINFO_ID}.metainfo.xml
            DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
endif()

# The licence as Debian's copyright file (machine-readable; MIT is "Expat" there), and the
# changelog a Debian package carries.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
string(REGEX REPLACE "^[^\n]*\n\n[^\n]*\n\n" "" licence "${licence}") # title, copyright line
string(REGEX REPLACE "\n+$" "" licence "${licence}")
string(REPLACE "\n\n" "\n.\n" licence "${licence}")
string(REPLACE "\n" "\n " licence "${licence}")
file(WRITE ${packaging}/copyright
     "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
     "Upstream-Name: Tarnwick\n"
     "Source: ${TARNWICK_HOMEPAGE}\n"
     "\n"
     "Files: *\n"
     "Copyright: 2026 The Tarnwick developers\n"
     "License: Expat\n"
     " ${licence}\n")
execute_process(COMMAND date -u -R -d "${TARNWICK_RELEASE_DATE}"
                OUTPUT_VARIABLE TARNWICK_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${packaging}/changelog @ONLY)
tarnwick_gzip(${packaging}/changelog ${packaging}/changelog.gz)
# Debian looks for both in a folder named after the package.
install(FILES ${packaging}/copyright ${packaging}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/tarnwick)

add_custom_target(tarnwick_packaging_files ALL DEPENDS ${man_pages} ${packaging}/changelog.gz)

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnwick)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TARNWICK_MAINTAINER}")
set(CPACK_PACKAGE_VENDOR "The Tarnwick developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sort a mailing list by mail domain")
# The long description, in lines short enough for a terminal.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "Tarnwick appends every line of a mailing list that holds an address to a\n"
       "file named after its mail domain. A filter of substrings limits the split\n"
       "to the lines that contain one of them, or drops those lines.\n")
if(TARGET Tarnwick)
    string(APPEND CPACK_PACKAGE_DESCRIPTION
           "The package holds the desktop program Tarnwick and the command-line\n"
           "program tarnwick-split, which share one engine.")
else()
    string(APPEND CPACK_PACKAGE_DESCRIPTION "The package holds the command-line program tarnwick-split.")
endif()
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${TARNWICK_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(TARGET Tarnwick)
    # Qt's own texts (file dialog, message-box buttons) in the user's language.
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qt6-translations-l10n)
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
