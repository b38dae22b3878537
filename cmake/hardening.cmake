# Hardening: the sanitizers of the fuzz build, and what the whole-road tests (fault sweep, killed
# runs, confinement) need built before they run.
#
# The fuzz build is clang with -DKIVRO_FUZZ=ON in a folder of its own (scripts/fuzz-smoke): the
# libraries are instrumented for coverage, addresses and undefined behaviour; the fuzzers get the
# libFuzzer driver on top.
if(KIVRO_FUZZ)
  set(_kivro_fuzz_lib_flags -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                            -fno-omit-frame-pointer)
  foreach(lib kivro_base kivro_core)
    target_compile_options(${lib} PRIVATE ${_kivro_fuzz_lib_flags})
  endforeach()
  # Whatever links the instrumented libraries needs the sanitizers' run-time.
  target_link_options(kivro_base INTERFACE -fsanitize=address,undefined)

  function(_kivro_fuzz_flags)
    file(GLOB _fuzzers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/fuzz_*.cpp)
    foreach(src ${_fuzzers})
      get_filename_component(name ${src} NAME_WE)
      if(TARGET ${name})
        target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
                                               -fno-omit-frame-pointer)
        target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
      endif()
    endforeach()
  endfunction()
  cmake_language(DEFER CALL _kivro_fuzz_flags)
endif()

# The roads run the demo medium and the set tool's writer.
function(_kivro_hardening_deps)
  foreach(t test_sweep_roads test_killed_run test_confinement)
    if(TARGET ${t})
      foreach(m kivro_medium kivro_backup_medium kivro_catalog)
        if(TARGET ${m})
          add_dependencies(${t} ${m})
        endif()
      endforeach()
    endif()
  endforeach()
endfunction()
cmake_language(DEFER CALL _kivro_hardening_deps)

# The sanitizer build type: every test takes the leak suppressions along, although nothing calls
# them (the sanitizer's run-time looks them up by name).
function(_kivro_lsan_suppressions)
  if(CMAKE_BUILD_TYPE STREQUAL "Asan" AND TARGET kivro_testsupport)
    target_link_options(kivro_testsupport INTERFACE -Wl,--undefined=__lsan_default_suppressions)
  endif()
endfunction()
cmake_language(DEFER CALL _kivro_lsan_suppressions)
