add_library(mmlp_render STATIC
  align.cc
  failure_line.cc
  format.cc
  json_indent.cc
  render.cc
  table.cc
  table_reader.cc
  table_text.cc
  value_text.cc)
mmlgw_strict(mmlp_render)
target_link_libraries(mmlp_render PUBLIC log fmt::fmt nlohmann_json::nlohmann_json PRIVATE simdjson::simdjson text)

mmlgw_unit_tests(mmlp_render_test
  SOURCES
    align_test.cc
    failure_line_test.cc
    format_test.cc
    json_indent_test.cc
    render_test.cc
    render_property_test.cc
    table_test.cc
    value_text_test.cc
  LIBS mmlp_render text testutil)
