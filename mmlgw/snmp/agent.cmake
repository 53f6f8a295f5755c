list(APPEND SNMPSERVICE_SOURCES agent.cc engine_state.cc stderr_log.cc)
list(APPEND SNMPSERVICE_LIBS snmp OpenSSL::Crypto)
mmlgw_unit_tests(snmp_agent_test SOURCES stderr_log_test.cc agent_test.cc engine_state_test.cc LIBS snmpservice)
