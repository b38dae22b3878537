# Report lists, viewer and program end: a short run of the report list fuzzer over its seeds
# when the fuzzers are built. New inputs go to a folder of the build, never into the seeds.
function(_kivro_reports_fuzz_smoke)
  if(TARGET fuzz_reportlist)
    set(work ${CMAKE_BINARY_DIR}/fuzz-work/reportlist)
    add_test(NAME fuzz_reportlist_smoke
      COMMAND sh -c "mkdir -p '${work}' && exec \"$0\" -runs=20000 -max_len=2048 '${work}' '${CMAKE_SOURCE_DIR}/fuzz/corpus/reportlist'"
              $<TARGET_FILE:fuzz_reportlist>)
  endif()
endfunction()
cmake_language(DEFER CALL _kivro_reports_fuzz_smoke)
