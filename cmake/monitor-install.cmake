# The package "parvelin-monitor": the exporter, its systemd unit, its configuration under
# /etc/parvelin, the alert rules and the dashboard. Included by install.cmake before CPack.
if(NOT TARGET parvelin-monitor)
    return()
endif()

install(TARGETS parvelin-monitor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT monitor)
set(PARVELIN_MONITOR_DATA "${PARVELIN_DATA_DIR}/monitor")
install(FILES "${PARVELIN_MONITOR_DATA}/alerts.yml" "${PARVELIN_MONITOR_DATA}/dashboard.json"
    "${PARVELIN_MONITOR_DATA}/journal-dashboard.json"
    DESTINATION ${CMAKE_INSTALL_DATADIR}/parvelin-monitor COMPONENT monitor)
# Where Debian 12 keeps the units and the configuration of its packages, whatever the prefix.
install(FILES "${PARVELIN_MONITOR_DATA}/parvelin-monitor.service" DESTINATION /lib/systemd/system
    COMPONENT monitor)
install(FILES "${PARVELIN_MONITOR_DATA}/monitor.conf" DESTINATION /etc/parvelin COMPONENT monitor)

set(monitor_man "${CMAKE_CURRENT_BINARY_DIR}/man/parvelin-monitor.1.gz")
set(monitor_changelog "${CMAKE_CURRENT_BINARY_DIR}/doc/parvelin-monitor/changelog.gz")
add_custom_command(OUTPUT "${monitor_man}" "${monitor_changelog}"
    COMMAND ${CMAKE_COMMAND} -E make_directory man doc/parvelin-monitor
    COMMAND ${PARVELIN_GZIP} -9nc "${PARVELIN_DATA_DIR}/man/parvelin-monitor.1" > "${monitor_man}"
    COMMAND ${PARVELIN_GZIP} -9nc "${PARVELIN_DATA_DIR}/debian/changelog" > "${monitor_changelog}"
    DEPENDS "${PARVELIN_DATA_DIR}/man/parvelin-monitor.1" "${PARVELIN_DATA_DIR}/debian/changelog"
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
    VERBATIM)
add_custom_target(parvelin_monitor_doc_files ALL DEPENDS "${monitor_man}" "${monitor_changelog}")
install(FILES "${monitor_man}" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT monitor)
install(FILES "${monitor_changelog}" "${PARVELIN_DATA_DIR}/debian/copyright"
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/parvelin-monitor COMPONENT monitor)

list(APPEND CPACK_COMPONENTS_ALL monitor)
set(CPACK_DEBIAN_MONITOR_PACKAGE_NAME "parvelin-monitor")
set(CPACK_DEBIAN_MONITOR_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_MONITOR_DESCRIPTION "Registers' deadlines behind fiscal servers as Prometheus metrics\n\
parvelin-monitor polls a chain's cash registers through their fiscal servers\n\
and serves their state as Prometheus metrics: the shift, the fiscal storage's\n\
end date, documents not sent to the fiscal data operator, the register's clock\n\
and whether it answers. It ships alerting rules with the thresholds of the\n\
parvelin registers page, a Grafana dashboard and a systemd unit.")
set(PARVELIN_MONITOR_DEPENDS
    "adduser" "libqt5network5 (>= 5.15.1)" "libqt5core5a (>= 5.15.1)" "libqt5keychain1 (>= 0.13.2)"
    "libqt5sql5 (>= 5.15.1)" "libpq5 (>= 8.4~)"
    "zlib1g (>= 1:1.1.4)" "libstdc++6 (>= 12)" "libgcc-s1 (>= 3.0)" "libc6 (>= 2.34)")
list(JOIN PARVELIN_MONITOR_DEPENDS ", " CPACK_DEBIAN_MONITOR_PACKAGE_DEPENDS)
# Qt's PostgreSQL driver, loaded at run time, for the chain's journal ([journal]).
set(CPACK_DEBIAN_MONITOR_PACKAGE_RECOMMENDS "ca-certificates, libqt5sql5-psql")
set(CPACK_DEBIAN_MONITOR_PACKAGE_SUGGESTS "prometheus, prometheus-alertmanager, postgresql")
set(CPACK_DEBIAN_MONITOR_PACKAGE_CONTROL_EXTRA
    "${PARVELIN_MONITOR_DATA}/debian/conffiles" "${PARVELIN_MONITOR_DATA}/debian/postinst"
    "${PARVELIN_MONITOR_DATA}/debian/prerm" "${PARVELIN_MONITOR_DATA}/debian/postrm")
set(CPACK_DEBIAN_MONITOR_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
