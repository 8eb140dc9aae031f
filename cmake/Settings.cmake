# Build-time settings, kept in one generated header.
set(VESKA_CONTROL_PLANE_DEFAULT_URL "https://control.veska.app" CACHE STRING "Default control-plane base URL")

configure_file(${CMAKE_SOURCE_DIR}/cmake/build_settings.h.in
  ${CMAKE_BINARY_DIR}/generated/build_settings.h @ONLY)
add_library(veska_settings INTERFACE)
target_include_directories(veska_settings INTERFACE ${CMAKE_BINARY_DIR}/generated)
