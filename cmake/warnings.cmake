# Warnings of the code that ships (src/ and tools/): the strict set, and with KIVRO_WERROR (the
# test command switches it on) every warning stops the build. Tests, benches and fuzzers keep
# -Wall -Wextra only.
option(KIVRO_WERROR "treat warnings in the code of src/ and tools/ as errors" OFF)

set(KIVRO_STRICT_WARNINGS -Wall -Wextra -Wshadow -Wpedantic -Wconversion)
# clang's -Wconversion also takes in -Wsign-conversion, which gcc's leaves out for C++: both
# compilers hold the code to the same set.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  list(APPEND KIVRO_STRICT_WARNINGS -Wno-sign-conversion)
endif()

function(kivro_strict_code target)
  target_compile_options(${target} PRIVATE ${KIVRO_STRICT_WARNINGS} $<$<BOOL:${KIVRO_WERROR}>:-Werror>)
endfunction()
