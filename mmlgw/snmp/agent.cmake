list(APPEND SNMPSERVICE_SOURCES agent.cc engine_state.cc stderr_log.cc)
list(APPEND SNMPSERVICE_LIBS snmp OpenSSL::Crypto)
mmlgw_unit_tests(snmp_agent_test SOURCES stderr_log_test.cc agent_test.cc engine_state_test.cc LIBS snmpservice)

# Runs the SNMP tasks of a configuration file on their own, for the end-to-end tests. Not
# installed.
add_executable(snmp_probe snmp_probe.cc)
mmlgw_strict(snmp_probe)
target_link_libraries(snmp_probe PRIVATE snmpservice config Threads::Threads)
