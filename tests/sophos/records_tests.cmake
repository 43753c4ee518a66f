# Decoding of the API's answers into records: rule tables and one realistic page per listing.
add_executable(test_sophos_records records_decode_test.cpp records_fixtures_test.cpp text_pool_test.cpp)
target_link_libraries(test_sophos_records PRIVATE estate_warnings estate_sophos_records GTest::gtest_main)
target_compile_definitions(test_sophos_records PRIVATE SOPHOS_FIXTURES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/fixtures")
gtest_discover_tests(test_sophos_records)
