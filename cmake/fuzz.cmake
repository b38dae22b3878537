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

# Short runs over the seeds under ctest; new inputs go to a folder of the build, never into the
# seeds.
foreach(entry "package|40000" "reportlist|2048")
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 what)
  list(GET parts 1 maxlen)
  set(work ${CMAKE_BINARY_DIR}/fuzz-work/${what})
  add_test(NAME fuzz_${what}_smoke
    COMMAND sh -c "mkdir -p '${work}' && exec \"$0\" -runs=20000 -max_len=${maxlen} '${work}' '${PROJECT_SOURCE_DIR}/fuzz/corpus/${what}'"
            $<TARGET_FILE:fuzz_${what}>)
endforeach()
