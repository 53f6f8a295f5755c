# The SSH front end: server, login, channels and the interactive shell.
add_library(mmlgw_ssh ssh_server_stub.cc)
mmlgw_strict(mmlgw_ssh)
target_link_libraries(mmlgw_ssh PUBLIC config)
