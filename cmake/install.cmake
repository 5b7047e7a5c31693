# Installation into the usual places and the Debian package (cpack -G DEB).
# Included at the end of the root CMakeLists.txt, once every target exists.
include(GNUInstallDirs)

set(PARVELIN_DATA_DIR "${PROJECT_SOURCE_DIR}/data")

# Two packages: "parvelin" (the program) and "parvelin-fiscal-sim" (the simulator), so that a
# cashier's machine does not pull in the HTTP server library.
install(TARGETS parvelin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT parvelin)
if(TARGET parvelin-fiscal-sim)
    install(TARGETS parvelin-fiscal-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT sim)
endif()

install(FILES "${PARVELIN_DATA_DIR}/parvelin.desktop"
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT parvelin)
install(FILES "${PARVELIN_DATA_DIR}/icons/parvelin.svg"
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT parvelin)
foreach(size 48 128 256)
    install(FILES "${PARVELIN_DATA_DIR}/icons/parvelin-${size}.png"
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
        RENAME parvelin.png COMPONENT parvelin)
endforeach()

# Manual pages and the changelog, compressed as Debian wants them (gzip -9n: no name, no time
# stamp, so the package is the same at every build); the copyright file in each package.
find_program(PARVELIN_GZIP gzip)
set(PARVELIN_GZ_OUTPUTS)
foreach(component parvelin sim)
    if(component STREQUAL "sim")
        if(NOT TARGET parvelin-fiscal-sim)
            continue()
        endif()
        set(package parvelin-fiscal-sim)
    else()
        set(package parvelin)
    endif()
    set(man "${CMAKE_CURRENT_BINARY_DIR}/man/${package}.1.gz")
    set(changelog "${CMAKE_CURRENT_BINARY_DIR}/doc/${package}/changelog.gz")
    add_custom_command(OUTPUT "${man}" "${changelog}"
        COMMAND ${CMAKE_COMMAND} -E make_directory man doc/${package}
        COMMAND ${PARVELIN_GZIP} -9nc "${PARVELIN_DATA_DIR}/man/${package}.1" > "${man}"
        COMMAND ${PARVELIN_GZIP} -9nc "${PARVELIN_DATA_DIR}/debian/changelog" > "${changelog}"
        DEPENDS "${PARVELIN_DATA_DIR}/man/${package}.1" "${PARVELIN_DATA_DIR}/debian/changelog"
        WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
        VERBATIM)
    list(APPEND PARVELIN_GZ_OUTPUTS "${man}" "${changelog}")
    install(FILES "${man}" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
    install(FILES "${changelog}" "${PARVELIN_DATA_DIR}/debian/copyright"
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()
add_custom_target(parvelin_doc_files ALL DEPENDS ${PARVELIN_GZ_OUTPUTS})
install(FILES "${PROJECT_SOURCE_DIR}/README.md" DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/parvelin
    COMPONENT parvelin)
# What the README links to, at the same relative places: the notes and the screenshots.
install(DIRECTORY "${PROJECT_SOURCE_DIR}/docs" DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/parvelin
    COMPONENT parvelin)

set(CPACK_GENERATOR "DEB" CACHE STRING "CPack generators")
set(CPACK_PACKAGE_NAME "parvelin")
set(CPACK_PACKAGE_VENDOR "Orvak")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION
    "parvelin reads a cash register's status through a fiscal server, opens and\n\
closes shifts, prints the settlement report, closes the fiscal storage, fetches\n\
fiscal documents as receipts with their QR codes and sends return receipts.")
set(CPACK_PACKAGE_CONTACT "Orvak <support@orvak.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL parvelin)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "misc")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://orvak.example/parvelin")
set(CPACK_DEBIAN_PARVELIN_PACKAGE_NAME "parvelin")
# Each package's first description line is its synopsis; with no package-wide summary set, CPack
# adds none of its own.
set(CPACK_DEBIAN_PARVELIN_DESCRIPTION "Desktop client for a fiscal server\n${CPACK_PACKAGE_DESCRIPTION}")
# Named by hand rather than left to dpkg-shlibdeps, so that the list is the same on every build
# machine; these are the libraries the executables link (compared with dpkg-shlibdeps on Debian 12).
set(PARVELIN_DEB_DEPENDS
    "libqt5widgets5 (>= 5.15.1)" "libqt5gui5 (>= 5.15.1) | libqt5gui5-gles (>= 5.15.1)"
    "libqt5network5 (>= 5.15.1)" "libqt5printsupport5 (>= 5.15.1)" "libqt5core5a (>= 5.15.1)" "libqrencode4 (>= 3.2.0)"
    "libqt5keychain1 (>= 0.13.2)" "libqt5sql5 (>= 5.15.1)" "libqt5sql5-sqlite (>= 5.15.1)" "libqt5charts5 (>= 5.15.1)"
    "libpq5 (>= 8.4~)" "zlib1g (>= 1:1.1.4)" "libstdc++6 (>= 12)" "libgcc-s1 (>= 3.0)" "libc6 (>= 2.34)")
list(JOIN PARVELIN_DEB_DEPENDS ", " CPACK_DEBIAN_PARVELIN_PACKAGE_DEPENDS)
# The fonts the program names, and Qt's Russian texts for its boxes and menus; a desktop usually has both.
# QtKeychain reaches the Secret Service through libsecret, loaded when it is there.
# HTTPS checks servers against the system's certificate authorities.
# Qt's PostgreSQL driver opens the chain's journal ([JOURNAL] database=), where there is one.
set(CPACK_DEBIAN_PARVELIN_PACKAGE_RECOMMENDS
    "fonts-dejavu-core, qttranslations5-l10n, libsecret-1-0, ca-certificates, libqt5sql5-psql")
if(TARGET parvelin-fiscal-sim)
    list(APPEND CPACK_COMPONENTS_ALL sim)
    set(CPACK_DEBIAN_PARVELIN_PACKAGE_SUGGESTS "parvelin-fiscal-sim")
    set(CPACK_DEBIAN_SIM_PACKAGE_NAME "parvelin-fiscal-sim")
    set(CPACK_DEBIAN_SIM_PACKAGE_SECTION "misc")
    set(CPACK_DEBIAN_SIM_DESCRIPTION "Fiscal-server simulator for trying parvelin\n\
parvelin-fiscal-sim plays the fiscal server over HTTP for tests,\n\
demonstrations and cashier training: two simulated cash registers with a\n\
history of fiscal documents, kept in memory only.")
    set(PARVELIN_SIM_DEPENDS
        "libcpp-httplib0.11 (>= 0.11.4+ds)" "libqt5core5a (>= 5.15.1)" "zlib1g (>= 1:1.1.4)"
        "libstdc++6 (>= 12)" "libgcc-s1 (>= 3.0)" "libc6 (>= 2.34)")
    list(JOIN PARVELIN_SIM_DEPENDS ", " CPACK_DEBIAN_SIM_PACKAGE_DEPENDS)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/monitor-install.cmake)
include(CPack)
