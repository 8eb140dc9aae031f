# Builds the page with Vite into ${CMAKE_SOURCE_DIR}/dist and embeds every file
# of it, Brotli-compressed, into the veska_assets library.
set(VESKA_WEB_DIR ${CMAKE_SOURCE_DIR}/web)
set(VESKA_DIST_DIR ${CMAKE_SOURCE_DIR}/dist)
file(GLOB_RECURSE VESKA_WEB_SOURCES CONFIGURE_DEPENDS
  ${VESKA_WEB_DIR}/src/*.ts ${VESKA_WEB_DIR}/src/*.tsx ${VESKA_WEB_DIR}/src/*.css
  ${VESKA_WEB_DIR}/public/*)
list(FILTER VESKA_WEB_SOURCES EXCLUDE REGEX "\\.test\\.tsx?$")

add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/web-build.stamp
  COMMAND npm run build --silent
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/web-build.stamp
  WORKING_DIRECTORY ${VESKA_WEB_DIR}
  DEPENDS ${VESKA_WEB_SOURCES} ${VESKA_WEB_DIR}/index.html ${VESKA_WEB_DIR}/package.json
          ${VESKA_WEB_DIR}/vite.config.ts
  COMMENT "Building the page into dist/"
  VERBATIM)

add_executable(veska_embed_assets tools/embed_assets.cpp)
target_link_libraries(veska_embed_assets PRIVATE PkgConfig::BROTLI)

add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp
  COMMAND veska_embed_assets ${VESKA_DIST_DIR} ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp
  DEPENDS veska_embed_assets ${CMAKE_BINARY_DIR}/web-build.stamp
  COMMENT "Embedding dist/ into the executable"
  VERBATIM)

add_library(veska_assets STATIC ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
target_include_directories(veska_assets PUBLIC ${CMAKE_SOURCE_DIR}/src)
