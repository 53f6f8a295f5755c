# The SSH shell's line editor under pastes far beyond its cap and keys on a full line.
add_executable(line_editor_bench ${CMAKE_CURRENT_LIST_DIR}/line_editor_bench.cc)
mmlgw_strict(line_editor_bench)
target_link_libraries(line_editor_bench PRIVATE term)
