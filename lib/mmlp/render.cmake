add_library(mmlp_render INTERFACE)
target_include_directories(mmlp_render INTERFACE ${PROJECT_SOURCE_DIR})
target_link_libraries(mmlp_render INTERFACE nlohmann_json::nlohmann_json)
