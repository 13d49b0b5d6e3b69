# The developer access code: four digits chosen when the build is configured. It only keeps the
# developer options out of the way of ordinary use; it is not access control.
set(QV_DEVELOPER_ACCESS_CODE "2468" CACHE STRING "Four-digit code of the developer access dialog")
if(NOT QV_DEVELOPER_ACCESS_CODE MATCHES "^[0-9][0-9][0-9][0-9]$")
  message(FATAL_ERROR "QV_DEVELOPER_ACCESS_CODE must be exactly four decimal digits")
endif()
set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/features/settings/domain/developer_access_code.cpp APPEND
  PROPERTY COMPILE_DEFINITIONS QV_DEVELOPER_ACCESS_CODE="${QV_DEVELOPER_ACCESS_CODE}")
set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/features/settings/domain/developer_access_code.cpp
  PROPERTY SKIP_UNITY_BUILD_INCLUSION ON)

# The BIP-39 English word list (checked in as data) becomes a table of string literals.
set(qv_bip39_words ${CMAKE_CURRENT_SOURCE_DIR}/features/sync/domain/bip39_english.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${qv_bip39_words})
file(STRINGS ${qv_bip39_words} qv_bip39_list)
list(LENGTH qv_bip39_list qv_bip39_count)
if(NOT qv_bip39_count EQUAL 2048)
  message(FATAL_ERROR "bip39_english.txt must hold 2048 words (found ${qv_bip39_count})")
endif()
list(TRANSFORM qv_bip39_list PREPEND "\"")
list(TRANSFORM qv_bip39_list APPEND "\",")
string(REPLACE ";" "\n" qv_bip39_text "${qv_bip39_list}")
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/src/features/sync/domain/bip39_english_words.inc
  CONTENT "${qv_bip39_text}\n" @ONLY)

# The pairing page draws its invite as a QR code and reads one from a picture or the clipboard.
target_link_libraries(qv_features PRIVATE PkgConfig::QRENCODE PkgConfig::ZXING)
