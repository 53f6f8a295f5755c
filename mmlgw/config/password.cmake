# The password check shared by the SSH and Telnet logins.
add_library(password password.cc)
mmlgw_strict(password)
target_link_libraries(password PRIVATE crypt)

mmlgw_unit_tests(password_test SOURCES password_test.cc LIBS password)
