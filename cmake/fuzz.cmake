# Fuzzers: fuzz/fuzz_NAME.cpp becomes fuzz_NAME. The fuzz build is clang with -DKIVRO_FUZZ=ON in a
# folder of its own (scripts/fuzz-smoke): the Qt-free libraries are instrumented for coverage,
# addresses and undefined behaviour, and each fuzzer gets the libFuzzer driver on top. No fuzzer
# links Qt; the layers test holds them to it.
if(NOT KIVRO_FUZZ)
  return()
endif()

foreach(lib kivro_platform kivro_records kivro_writers)
  target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link,address,undefined
                                        -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
endforeach()
# Whatever links the instrumented libraries needs the sanitizers' run-time.
target_link_options(kivro_platform INTERFACE -fsanitize=address,undefined)

# The catalog fuzzer also feeds the compiler's reader; the others need the readers alone.
set(_kivro_fuzz_catalog_libs kivro_writers)

file(GLOB KIVRO_FUZZERS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/fuzz/fuzz_*.cpp)
set(KIVRO_FUZZ_TARGETS)
foreach(src ${KIVRO_FUZZERS})
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
                                         -fno-omit-frame-pointer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  if(DEFINED _kivro_${name}_libs)
    target_link_libraries(${name} PRIVATE ${_kivro_${name}_libs})
  else()
    target_link_libraries(${name} PRIVATE kivro_records)
  endif()
  # Temporary drive tables and host files of the test support, without Qt.
  target_link_libraries(${name} PRIVATE kivro_testbase)
  list(APPEND KIVRO_FUZZ_TARGETS ${name})
endforeach()

# A short run of each fuzzer over its seeds, as a ctest of the fuzz build (scripts/fuzz-smoke runs
# them): new inputs go to a folder of the build, never into the seeds; a finding leaves its input in
# the build's findings folder. KIVRO_FUZZ_SECONDS is each fuzzer's time; the package and report
# list fuzzers keep their inputs to the sizes their records give.
set(KIVRO_FUZZ_SECONDS 5 CACHE STRING "seconds of each fuzzer's smoke run")
set(_kivro_fuzz_package_max_len 40000)
set(_kivro_fuzz_reportlist_max_len 2048)
foreach(name ${KIVRO_FUZZ_TARGETS})
  string(REGEX REPLACE "^fuzz_" "" what ${name})
  add_test(NAME ${name}_smoke
    COMMAND ${CMAKE_COMMAND} -DFUZZER=$<TARGET_FILE:${name}> -DCORPUS=${PROJECT_SOURCE_DIR}/fuzz/corpus/${what}
            -DWORK=${CMAKE_BINARY_DIR}/fuzz-work/${what} -DTMP=${CMAKE_BINARY_DIR}/fuzz-tmp/${what}
            -DFINDINGS=${CMAKE_BINARY_DIR}/findings -DSECONDS=${KIVRO_FUZZ_SECONDS}
            -DMAX_LEN=${_kivro_${name}_max_len}
            -P ${PROJECT_SOURCE_DIR}/cmake/fuzz_smoke.cmake)
endforeach()
