# The API client: transport, login values and renewal, data requests and paged listings.
add_library(estate_sophos
  ${CMAKE_CURRENT_LIST_DIR}/vars.cpp
  ${CMAKE_CURRENT_LIST_DIR}/login_form.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transport_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/retry_after.cpp
  ${CMAKE_CURRENT_LIST_DIR}/call.cpp
  ${CMAKE_CURRENT_LIST_DIR}/request.cpp
  ${CMAKE_CURRENT_LIST_DIR}/login.cpp
  ${CMAKE_CURRENT_LIST_DIR}/login_redact.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tenants.cpp
  ${CMAKE_CURRENT_LIST_DIR}/firewalls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/endpoints.cpp
)
target_include_directories(estate_sophos PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(estate_sophos
  PRIVATE estate_warnings estate_text CURL::libcurl
  PUBLIC estate_sophos_records estate_log Threads::Threads)
