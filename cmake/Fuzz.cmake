# The fuzz build (-DVESKA_FUZZ=ON): every library of the host is compiled for
# libFuzzer's coverage and with AddressSanitizer and UndefinedBehaviorSanitizer;
# fuzz/CMakeLists.txt links each harness with libFuzzer's driver. Any finding
# of the sanitizers ends the run, so libFuzzer keeps its input.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT CMAKE_C_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "VESKA_FUZZ needs clang: configure with -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++")
endif()

# No engine is built or shipped by this build.
set(VESKA_BUNDLE_ENGINE OFF)

set(VESKA_SANITIZERS address,undefined)
add_compile_options(-O1 -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,${VESKA_SANITIZERS}
  -fno-sanitize-recover=all)
add_link_options(-fsanitize=${VESKA_SANITIZERS})
