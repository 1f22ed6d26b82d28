# The self-update's tests sign what the devserver serves with the key made for this build directory
# (cmake/update_signing.cmake), through the same script a person would use.
set(_update_cfg "${CMAKE_CURRENT_BINARY_DIR}/update_test_config")
file(WRITE "${_update_cfg}/update_test_config.h.in"
"// Generated; do not edit.
#pragma once
inline constexpr const char* kTestUpdateKey = \"@PELCH_TEST_UPDATE_KEY@\";
inline constexpr const char* kTestUpdatePublicKey = \"@PELCH_TEST_UPDATE_PUBLIC_KEY@\";
inline constexpr const char* kSignUpdateScript = \"@PROJECT_SOURCE_DIR@/scripts/sign-update.sh\";
")
configure_file("${_update_cfg}/update_test_config.h.in" "${_update_cfg}/update_test_config.h" @ONLY)
target_include_directories(pelch_tests_integration PRIVATE "${_update_cfg}")

# --- A packaged build that updates itself -----------------------------------------------------------
# Like the end-to-end client, a build of its own with settings fixed for the test: packaged, trusting
# the test key, and pointing every endpoint at a devserver on the two ports after the end-to-end ones.
math(EXPR PELCH_PACKAGED_E2E_PORT "${PELCH_E2E_PORT} + 2")
math(EXPR PELCH_PACKAGED_E2E_WS_PORT "${PELCH_E2E_PORT} + 3")
function(pelch_configure_packaged_settings settings_dir)
  set(_o "https://127.0.0.1:${PELCH_PACKAGED_E2E_PORT}")
  set(PELCH_WEB_ORIGIN "${_o}")
  set(PELCH_POST_API_BASE "${_o}/post")
  set(PELCH_AUTH_API_BASE "${_o}/auth-api")
  set(PELCH_CDN_BASE "${_o}/cdn")
  set(PELCH_WS_URL "wss://127.0.0.1:${PELCH_PACKAGED_E2E_WS_PORT}/events?version=1&format=json")
  set(PELCH_UPDATE_BASE_URL "${_o}/updates")
  set(PELCH_CA_BUNDLE "${PELCH_DEVCERT_DIR}/ca.pem")
  set(PELCH_UPDATE_PUBLIC_KEY "${PELCH_TEST_UPDATE_PUBLIC_KEY}")
  set(PELCH_PACKAGED_BOOL true)
  configure_file("${PROJECT_SOURCE_DIR}/cmake/pelch_settings.h.in" "${settings_dir}/pelch_settings.h" @ONLY)
endfunction()
pelch_configure_packaged_settings("${CMAKE_CURRENT_BINARY_DIR}/packaged_settings")

pelch_add_settings(pelch_settings_packaged "${CMAKE_CURRENT_BINARY_DIR}/packaged_settings")
qt_add_executable(pelch_client_packaged_e2e "${PROJECT_SOURCE_DIR}/src/app/main.cpp")
target_link_libraries(pelch_client_packaged_e2e PRIVATE pelch_lib_app pelch_settings_packaged)

file(GENERATE OUTPUT "${_update_cfg}/packaged_e2e_config.h" CONTENT
"// Generated; do not edit.
#pragma once
inline constexpr const char* kPackagedClient = \"$<TARGET_FILE:pelch_client_packaged_e2e>\";
inline constexpr unsigned short kPackagedHttpsPort = ${PELCH_PACKAGED_E2E_PORT};
inline constexpr unsigned short kPackagedWssPort = ${PELCH_PACKAGED_E2E_WS_PORT};
")
qt_add_executable(test_packaged_update "${CMAKE_CURRENT_SOURCE_DIR}/e2e/update/test_packaged_update.cpp")
target_link_libraries(test_packaged_update PRIVATE pelch_test_support pelch_settings)
target_precompile_headers(test_packaged_update REUSE_FROM pelch_test_support)
target_include_directories(test_packaged_update PRIVATE "${_update_cfg}")
add_dependencies(test_packaged_update pelch_client_packaged_e2e)
add_test(NAME e2e.test_packaged_update COMMAND test_packaged_update)
# The program it starts needs no display of its own: its dialogs are stand-ins, its windows offscreen.
set_tests_properties(e2e.test_packaged_update PROPERTIES LABELS e2e TIMEOUT 300 RESOURCE_LOCK pelch_e2e_ports
                     ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
