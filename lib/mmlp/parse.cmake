add_library(mmlp_parse INTERFACE)
target_include_directories(mmlp_parse INTERFACE ${PROJECT_SOURCE_DIR})
target_link_libraries(mmlp_parse INTERFACE nlohmann_json::nlohmann_json)
