# Tab completion against a dictionary of 10,000 rows (bench/completion_bench.py runs it).
add_executable(completion_bench ${CMAKE_CURRENT_LIST_DIR}/completion_bench.cc)
mmlgw_strict(completion_bench)
target_link_libraries(completion_bench PRIVATE shell_helper mmlp term dborm)
