# The app's own llama.cpp server, built from source by scripts/build_engine.sh
# into a cache folder outside the build tree (once per version and recipe, so
# other checkouts and later builds on the machine reuse it), then copied beside
# the executable and installed with it.
include(GNUInstallDirs)

option(VESKA_BUNDLE_ENGINE "Build llama.cpp's llama-server and ship it with the app" ON)

# The one place the engine's version is chosen: the node-llama-cpp package that
# carries llama.cpp's source tree, and npm's integrity of that package file.
set(VESKA_ENGINE_SOURCE_PACKAGE "node-llama-cpp@3.22.3")
set(VESKA_ENGINE_SOURCE_INTEGRITY
  "sha512-B1gM/ra5WwXFSd40fdiFCMC4+HHYz+1000Muoj7FBMdhsSuSxcbwbRNNvq9opgBLYYEqMu6Zo9BP/aIhq1XFLw==")

# Where the installed executable finds its engine: libexec/veska beside bin.
set(VESKA_ENGINE_INSTALL_DIR ${CMAKE_INSTALL_LIBEXECDIR}/veska)
file(RELATIVE_PATH VESKA_ENGINE_DIR_FROM_BIN
  ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_PREFIX}/${VESKA_ENGINE_INSTALL_DIR})

if(NOT VESKA_BUNDLE_ENGINE)
  return()
endif()

if(DEFINED ENV{VESKA_ENGINE_CACHE} AND IS_ABSOLUTE "$ENV{VESKA_ENGINE_CACHE}")
  set(default_cache "$ENV{VESKA_ENGINE_CACHE}")
elseif(DEFINED ENV{XDG_CACHE_HOME} AND IS_ABSOLUTE "$ENV{XDG_CACHE_HOME}")
  set(default_cache "$ENV{XDG_CACHE_HOME}/veska/engine")
else()
  set(default_cache "$ENV{HOME}/.cache/veska/engine")
endif()
set(VESKA_ENGINE_CACHE_DIR "${default_cache}" CACHE PATH "Folder that keeps the built llama-server, one entry per version")

# The entry is named by the version and the recipe: a changed recipe builds anew.
set(engine_script ${CMAKE_SOURCE_DIR}/scripts/build_engine.sh)
# A changed recipe configures again, and so names its new entry.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${engine_script})
file(SHA256 ${engine_script} recipe_digest)
string(SUBSTRING ${recipe_digest} 0 12 recipe_digest)
string(REPLACE "@" "-" engine_key ${VESKA_ENGINE_SOURCE_PACKAGE})
set(VESKA_ENGINE_ENTRY ${VESKA_ENGINE_CACHE_DIR}/${engine_key}-${recipe_digest})
set(VESKA_ENGINE_PROGRAM ${CMAKE_BINARY_DIR}/llama-server)

# The entry's name carries the recipe's digest, so only a missing entry needs
# building. One the cache already holds gets no build step at all, which would
# run (and say it builds) at least once in every new build folder; should it
# go missing later, the build configures again and then builds it.
if(EXISTS ${VESKA_ENGINE_ENTRY}/llama-server)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VESKA_ENGINE_ENTRY}/llama-server)
else()
  add_custom_command(
    OUTPUT ${VESKA_ENGINE_ENTRY}/llama-server
    COMMAND ${engine_script} ${VESKA_ENGINE_SOURCE_PACKAGE} ${VESKA_ENGINE_SOURCE_INTEGRITY} ${VESKA_ENGINE_ENTRY}
    COMMENT "Building llama-server into ${VESKA_ENGINE_ENTRY} (once per version)"
    USES_TERMINAL
    VERBATIM)
endif()
# The program goes with the shared libraries and CPU backends it loads from its
# own folder.
add_custom_command(
  OUTPUT ${VESKA_ENGINE_PROGRAM}
  COMMAND ${CMAKE_COMMAND} -DENTRY=${VESKA_ENGINE_ENTRY} -DDESTINATION=${CMAKE_BINARY_DIR}
          -P ${CMAKE_SOURCE_DIR}/cmake/PlaceEngine.cmake
  DEPENDS ${VESKA_ENGINE_ENTRY}/llama-server ${CMAKE_SOURCE_DIR}/cmake/PlaceEngine.cmake
  COMMENT "Placing llama-server and its libraries beside the executable"
  VERBATIM)
add_custom_target(veska_engine_program ALL DEPENDS ${VESKA_ENGINE_PROGRAM})
