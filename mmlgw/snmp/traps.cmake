list(APPEND SNMPSERVICE_SOURCES traps.cc trap_format.cc trap_settings.cc)
list(APPEND SNMPSERVICE_LIBS snmp_notification global)
mmlgw_unit_tests(snmp_traps_test SOURCES trap_format_test.cc LIBS snmpservice)
