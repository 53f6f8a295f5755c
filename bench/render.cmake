# Rendering a large "getnf" answer as a table, against jq formatting the same rows.
add_executable(render_bench ${CMAKE_CURRENT_LIST_DIR}/render_bench.cc)
mmlgw_strict(render_bench)
target_link_libraries(render_bench PRIVATE mmlp_render)
