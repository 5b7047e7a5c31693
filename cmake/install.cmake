# Installation into the usual places and the Debian package (cpack -G DEB).
# Included at the end of the root CMakeLists.txt, once every target exists.
include(GNUInstallDirs)

set(PARVELIN_DATA_DIR "${PROJECT_SOURCE_DIR}/data")

install(TARGETS parvelin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The simulator ships too, so that an installed copy can be tried without a real server.
if(TARGET parvelin-fiscal-sim)
    install(TARGETS parvelin-fiscal-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(FILES "${PARVELIN_DATA_DIR}/parvelin.desktop"
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES "${PARVELIN_DATA_DIR}/icons/parvelin.svg"
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size 48 128 256)
    install(FILES "${PARVELIN_DATA_DIR}/icons/parvelin-${size}.png"
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
        RENAME parvelin.png)
endforeach()
install(FILES "${PROJECT_SOURCE_DIR}/README.md" DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR "DEB" CACHE STRING "CPack generators")
set(CPACK_PACKAGE_NAME "parvelin")
set(CPACK_PACKAGE_VENDOR "Orvak")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop client for a fiscal server")
set(CPACK_PACKAGE_DESCRIPTION
    "parvelin reads a cash register's status through a fiscal server, opens and closes\n\
shifts, prints the settlement report, closes the fiscal storage, fetches fiscal\n\
documents as receipts with their QR codes and sends return receipts.")
if(TARGET parvelin-fiscal-sim)
    string(APPEND CPACK_PACKAGE_DESCRIPTION " The package\n\
also holds parvelin-fiscal-sim, a fiscal-server simulator for trying the program.")
endif()
set(CPACK_PACKAGE_CONTACT "Orvak <support@orvak.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "misc")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# Named by hand rather than left to dpkg-shlibdeps, so that the list is the same on every build
# machine; these are the libraries the executables link (compared with dpkg-shlibdeps on Debian 12).
set(PARVELIN_DEB_DEPENDS
    "libqt5widgets5 (>= 5.15.1)" "libqt5gui5 (>= 5.15.1) | libqt5gui5-gles (>= 5.15.1)"
    "libqt5network5 (>= 5.15.1)" "libqt5core5a (>= 5.15.1)" "libqrencode4 (>= 3.2.0)"
    "zlib1g (>= 1:1.1.4)" "libstdc++6 (>= 12)" "libgcc-s1 (>= 3.0)" "libc6 (>= 2.34)")
if(TARGET parvelin-fiscal-sim)
    list(APPEND PARVELIN_DEB_DEPENDS "libcpp-httplib0.11 (>= 0.11.4+ds)")
endif()
list(JOIN PARVELIN_DEB_DEPENDS ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
# The program's own package list names these fonts; a desktop usually has them already.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-dejavu-core")
include(CPack)
