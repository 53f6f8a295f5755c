list(APPEND SNMPSERVICE_SOURCES host_stats.cc host_stats_parse.cc)
mmlgw_unit_tests(snmp_hoststats_test SOURCES host_stats_test.cc LIBS snmpservice)
