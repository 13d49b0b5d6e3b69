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
