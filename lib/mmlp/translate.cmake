add_library(mmlp_translate STATIC
  describe.cc
  http_client.cc
  local_handler.cc
  translate.cc
  uri.cc)
mmlgw_strict(mmlp_translate)
target_link_libraries(mmlp_translate PUBLIC mmlp_parse mmlp_render run dborm metrics CURL::libcurl log
                                            fmt::fmt nlohmann_json::nlohmann_json
                                     PRIVATE term text)

mmlgw_unit_tests(mmlp_translate_test
  SOURCES
    description_cache_test.cc
    http_client_test.cc
    idle_pool_test.cc
    local_handler_test.cc
    translate_test.cc
    uri_test.cc
  LIBS mmlp_translate testutil)

