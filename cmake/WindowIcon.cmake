# Decodes the window icon's image (icons/32x32.png, drawn by
# scripts/make_icons.sh) at build time into a C++ source of raw RGBA pixels,
# compiled into the veska_window_icon library: the source tree holds only the
# image, and the host needs no image decoder for it.
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)

set(VESKA_WINDOW_ICON_IMAGE ${CMAKE_SOURCE_DIR}/icons/32x32.png)
set(VESKA_WINDOW_ICON_SOURCE ${CMAKE_BINARY_DIR}/generated/window_icon.cpp)

add_executable(veska_window_icon_tool tools/window_icon.cpp)
target_include_directories(veska_window_icon_tool PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(veska_window_icon_tool PRIVATE PkgConfig::PNG)

add_custom_command(
  OUTPUT ${VESKA_WINDOW_ICON_SOURCE}
  COMMAND veska_window_icon_tool ${VESKA_WINDOW_ICON_IMAGE} ${VESKA_WINDOW_ICON_SOURCE}
  DEPENDS veska_window_icon_tool ${VESKA_WINDOW_ICON_IMAGE}
  COMMENT "Decoding the window icon"
  VERBATIM)

add_library(veska_window_icon STATIC ${VESKA_WINDOW_ICON_SOURCE})
target_include_directories(veska_window_icon PUBLIC ${CMAKE_SOURCE_DIR}/src)
