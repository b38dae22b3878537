# The sanitizer build type: cmake -DCMAKE_BUILD_TYPE=Asan. The fuzz build's instrumentation is
# in cmake/fuzz.cmake.
set(CMAKE_CXX_FLAGS_ASAN "-O1 -g -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined")
set(CMAKE_C_FLAGS_ASAN "${CMAKE_CXX_FLAGS_ASAN}")
set(CMAKE_EXE_LINKER_FLAGS_ASAN "-fsanitize=address,undefined")
set(CMAKE_SHARED_LINKER_FLAGS_ASAN "-fsanitize=address,undefined")

# Every test takes the leak suppressions along, although nothing calls them (the sanitizer's
# run-time looks them up by name).
function(_kivro_lsan_suppressions)
  if(CMAKE_BUILD_TYPE STREQUAL "Asan" AND TARGET kivro_testsupport)
    target_link_options(kivro_testsupport INTERFACE -Wl,--undefined=__lsan_default_suppressions)
  endif()
endfunction()
cmake_language(DEFER CALL _kivro_lsan_suppressions)
