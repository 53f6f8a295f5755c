# SNMP agent benchmark: GET requests per second against this agent and against net-snmp's snmpd,
# same client, loopback. Run: bench/snmp_bench.sh BUILD_DIR (or the target bench_snmp).
add_executable(snmp_bench ${CMAKE_CURRENT_LIST_DIR}/snmp_bench.cc)
mmlgw_strict(snmp_bench)
target_link_libraries(snmp_bench PRIVATE snmp)
add_custom_target(bench_snmp
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/snmp_bench.sh ${PROJECT_BINARY_DIR}
  DEPENDS snmp_bench snmp_probe USES_TERMINAL)
