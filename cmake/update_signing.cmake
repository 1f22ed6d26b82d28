# A key that signs update binaries for the tests and the demo, made once per build directory beside the
# devserver's certificates. It is never a release key: a release build takes PELCH_UPDATE_PUBLIC_KEY
# from whoever keeps the release key.
set(PELCH_TEST_UPDATE_KEY "${PELCH_DEVCERT_DIR}/update-test.key")
execute_process(COMMAND sh "${CMAKE_SOURCE_DIR}/scripts/sign-update.sh" --make-key "${PELCH_TEST_UPDATE_KEY}"
                OUTPUT_VARIABLE PELCH_TEST_UPDATE_PUBLIC_KEY OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE _update_key_rc)
if(NOT _update_key_rc EQUAL 0 OR NOT PELCH_TEST_UPDATE_PUBLIC_KEY MATCHES "^[0-9a-f]+$")
  message(FATAL_ERROR "could not make the update-signing test key")
endif()
# The demo build trusts it, so that the devserver can serve it a signed update (--update-dir).
if(PELCH_DEMO AND PELCH_UPDATE_PUBLIC_KEY STREQUAL "")
  set(PELCH_UPDATE_PUBLIC_KEY "${PELCH_TEST_UPDATE_PUBLIC_KEY}" CACHE STRING "" FORCE)
endif()
