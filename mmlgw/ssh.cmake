# The SSH front end: server, login, channels and the interactive shell.
add_library(mmlgw_ssh host_key.cc ssh_server.cc ssh_connection.cc channel_pipe.cc ssh_shell.cc stop.cc)
mmlgw_strict(mmlgw_ssh)
target_link_libraries(mmlgw_ssh PUBLIC config audit ssh login PRIVATE mml_session shell_helper history_file metrics net term text mmlp dborm logmml log global
                                                          fmt::fmt OpenSSL::Crypto
                                                          Threads::Threads)
mmlgw_unit_tests(channel_pipe_test SOURCES channel_pipe_test.cc LIBS mmlgw_ssh)
