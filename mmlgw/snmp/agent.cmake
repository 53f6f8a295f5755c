list(APPEND SNMPSERVICE_SOURCES agent.cc stderr_log.cc)
mmlgw_unit_tests(snmp_agent_test SOURCES stderr_log_test.cc LIBS snmpservice)
