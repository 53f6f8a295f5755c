list(APPEND SNMPSERVICE_SOURCES agent_engine.cc agent_server.cc served_objects.cc engine_state.cc
  stderr_log.cc)
list(APPEND SNMPSERVICE_LIBS snmp OpenSSL::Crypto)
mmlgw_unit_tests(snmp_agent_test SOURCES stderr_log_test.cc agent_engine_test.cc engine_state_test.cc LIBS snmpservice)
