# The API client's tests: pure rules, then calls against the stand-in service in this
# process, then the fatal paths through a small driver program.
add_executable(sophos_client_driver ${CMAKE_CURRENT_LIST_DIR}/client_driver.cpp)
target_link_libraries(sophos_client_driver PRIVATE estate_warnings estate_sophos)

add_executable(test_sophos_client
  ${CMAKE_CURRENT_LIST_DIR}/client_rules_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/client_service_fixture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/client_login_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/client_request_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/client_listing_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/client_transport_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/client_fatal_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/client_pool_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/client_retry_test.cpp
)
target_link_libraries(test_sophos_client PRIVATE estate_warnings estate_sophos estate_fake_api estate_test_support GTest::gtest_main)
target_compile_definitions(test_sophos_client PRIVATE
  CLIENT_DRIVER="$<TARGET_FILE:sophos_client_driver>"
  MAKE_SCENARIO="${PROJECT_SOURCE_DIR}/tests/fake_api/make_scenario.py")
add_dependencies(test_sophos_client sophos_client_driver)
gtest_discover_tests(test_sophos_client DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 280)
# In unity builds this file is compiled on its own: its file-local helpers share their names
# with another test file's.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/client_fatal_test.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
