# Build-time settings, kept in one generated header.
set(VESKA_CONTROL_PLANE_DEFAULT_URL "https://control.veska.app" CACHE STRING "Default control-plane base URL")

# The llama.cpp server release the host installs when no server is configured.
# URL, digest and the program's path inside the unpacked "engine" folder go
# together: change them as one. Without a digest the host refuses to install
# (a user can still point VESKA_LLAMA_SERVER at a server program).
set(VESKA_LLAMA_ARCHIVE_URL
  "https://github.com/ggml-org/llama.cpp/releases/download/b10361/llama-b10361-bin-ubuntu-x64.zip"
  CACHE STRING "Download URL of the llama.cpp server release archive")
set(VESKA_LLAMA_ARCHIVE_SHA256 "" CACHE STRING "SHA-256 digest (hex) of the release archive")
set(VESKA_LLAMA_SERVER_PATH "build/bin/llama-server" CACHE STRING
  "Path of the server program inside the unpacked archive")
# Where the catalogue's model files are fetched from.
set(VESKA_MODEL_HOST "https://huggingface.co" CACHE STRING "Base URL of the model hosting site")

configure_file(${CMAKE_SOURCE_DIR}/cmake/build_settings.h.in
  ${CMAKE_BINARY_DIR}/generated/build_settings.h @ONLY)
add_library(veska_settings INTERFACE)
target_include_directories(veska_settings INTERFACE ${CMAKE_BINARY_DIR}/generated)
