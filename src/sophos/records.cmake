# API records and their JSON decoding.
add_library(estate_sophos_records decode.cpp json_fields.cpp json_repair.cpp json_timestamp.cpp text_pool.cpp)
target_include_directories(estate_sophos_records PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(estate_sophos_records PRIVATE estate_warnings estate_text PkgConfig::SIMDJSON)
