add_library(mmlp_parse STATIC
  alias.cc
  completion.cc
  body.cc
  dictionary.cc
  input_desc.cc
  json_decode.cc
  json_text.cc
  line_dictionary.cc
  output_desc.cc
  parser.cc)
mmlgw_strict(mmlp_parse)
target_link_libraries(mmlp_parse PUBLIC dborm log fmt::fmt nlohmann_json::nlohmann_json
  PRIVATE term text)

mmlgw_unit_tests(mmlp_parse_test
  SOURCES
    alias_test.cc
    body_test.cc
    completion_test.cc
    desc_test.cc
    json_text_test.cc
    line_dictionary_test.cc
    parser_log_test.cc
    parser_test.cc
  LIBS mmlp_parse testutil)

# The alias step against a private MariaDB server.
mmlgw_unit_tests(mmlp_parse_db_test ONE_PROCESS SOURCES alias_db_test.cc LIBS mmlp_parse testutil)
