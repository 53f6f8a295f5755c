# MML round-trip baseline: the two dictionary queries and the API call of one command, done by a
# minimal client (bench/mml_baseline.cc). bench/run.sh compares the gateway against it.
add_executable(mml_baseline ${CMAKE_CURRENT_LIST_DIR}/mml_baseline.cc)
mmlgw_strict(mml_baseline)
target_link_libraries(mml_baseline PRIVATE PkgConfig::MARIADB CURL::libcurl Threads::Threads)

# The operator's side of the same round trip: a libssh client typing the command into an open
# shell of the gateway (bench/mml_shell_client.cc), so that no Python client's time is counted.
add_executable(mml_shell_client ${CMAKE_CURRENT_LIST_DIR}/mml_shell_client.cc)
mmlgw_strict(mml_shell_client)
target_link_libraries(mml_shell_client PRIVATE term ssh Threads::Threads)
