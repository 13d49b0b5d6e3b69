# Build environment: which deployment of the cloud service this build talks to. An unknown value
# stops configuration rather than quietly building for another deployment.
set(QV_APP_ENVIRONMENT "prod" CACHE STRING "Cloud deployment this build talks to: dev, staging or prod")
set_property(CACHE QV_APP_ENVIRONMENT PROPERTY STRINGS dev staging prod)
if(NOT QV_APP_ENVIRONMENT MATCHES "^(dev|staging|prod)$")
  message(FATAL_ERROR "QV_APP_ENVIRONMENT must be dev, staging or prod (got \"${QV_APP_ENVIRONMENT}\")")
endif()

set(QV_API_BASE_URL_DEV "http://127.0.0.1:8787" CACHE STRING "Cloud API base address of the dev environment")
set(QV_API_BASE_URL_STAGING "https://api-staging.quenvale.app" CACHE STRING
    "Cloud API base address of the staging environment")
set(QV_API_BASE_URL_PROD "https://api.quenvale.app" CACHE STRING
    "Cloud API base address of the prod environment")

# TLS everywhere except a development server on this machine.
foreach(env DEV STAGING PROD)
  set(url "${QV_API_BASE_URL_${env}}")
  if(NOT url MATCHES "^https://[^/\"\\\\ ]+(/[^\"\\\\ ]*)?$"
     AND NOT url MATCHES "^http://(127\\.0\\.0\\.1|localhost|\\[::1\\])(:[0-9]+)?(/[^\"\\\\ ]*)?$")
    message(FATAL_ERROR "QV_API_BASE_URL_${env} must be an https address, or plain http on loopback "
                        "(got \"${url}\")")
  endif()
endforeach()

set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/core/config/app_env.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  QV_APP_ENVIRONMENT="${QV_APP_ENVIRONMENT}"
  QV_API_BASE_URL_DEV="${QV_API_BASE_URL_DEV}"
  QV_API_BASE_URL_STAGING="${QV_API_BASE_URL_STAGING}"
  QV_API_BASE_URL_PROD="${QV_API_BASE_URL_PROD}")

# The view kit's field chevrons; the style sheet names them by resource path.
qt_add_resources(qv_core qv_kit_icons PREFIX /kit BASE ${CMAKE_CURRENT_SOURCE_DIR}/core/widgets/icons
  FILES
    ${CMAKE_CURRENT_SOURCE_DIR}/core/widgets/icons/chevron_down_light.svg
    ${CMAKE_CURRENT_SOURCE_DIR}/core/widgets/icons/chevron_down_dark.svg
    ${CMAKE_CURRENT_SOURCE_DIR}/core/widgets/icons/chevron_up_light.svg
    ${CMAKE_CURRENT_SOURCE_DIR}/core/widgets/icons/chevron_up_dark.svg)

# The host compiles the owner-only file helpers too; an object of their own keeps a test that links both
# from pulling two definitions.
set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/core/files/owner_only_files.cpp PROPERTY SKIP_UNITY_BUILD_INCLUSION ON)
