# The notification originator and receiver are reusable protocol code of lib/snmp, built here as a
# library of their own on top of the snmp engine.
add_library(snmp_notification ${PROJECT_SOURCE_DIR}/lib/snmp/notification.cc)
mmlgw_strict(snmp_notification)
target_link_libraries(snmp_notification PUBLIC snmp)

list(APPEND SNMPSERVICE_SOURCES traps.cc trap_format.cc trap_settings.cc)
list(APPEND SNMPSERVICE_LIBS snmp_notification global term)
mmlgw_unit_tests(snmp_traps_test
  SOURCES trap_format_test.cc ${PROJECT_SOURCE_DIR}/lib/snmp/notification_test.cc
  LIBS snmpservice snmp_notification)
