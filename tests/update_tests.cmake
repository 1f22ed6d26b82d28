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
foreach(_t test_update_check)
  target_include_directories(${_t} PRIVATE "${_update_cfg}")
endforeach()
