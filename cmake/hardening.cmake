# Hardening of what ships: kivro-setup and the three tools, and the libraries they are made of.
# Stack protector and position-independent code everywhere; _FORTIFY_SOURCE=3 where optimised
# (it needs the optimiser); executables linked as PIE with full RELRO (relocations read-only,
# every symbol bound at start). The fuzz and sanitizer builds leave it out: the sanitizers bring
# their own checks and do not mix with the fortified functions. The layers test checks the result
# with readelf.
include(CheckPIESupported)
check_pie_supported()

set(KIVRO_HARDENED ON)
if(KIVRO_FUZZ OR CMAKE_BUILD_TYPE STREQUAL "Asan")
  set(KIVRO_HARDENED OFF)
endif()

# Compiler side, for the libraries and the programs. The libraries are compiled for a PIE
# (-fPIE): -fPIC would also make every global function interposable, and so stop the optimiser
# from inlining across them.
function(kivro_hardened_code target)
  if(NOT KIVRO_HARDENED)
    return()
  endif()
  target_compile_options(${target} PRIVATE -fstack-protector-strong
    "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=3>")
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  else()
    target_compile_options(${target} PRIVATE -fPIE)
  endif()
endfunction()

# Linker side, for the shipped programs.
function(kivro_shipped_program target)
  if(KIVRO_HARDENED)
    target_link_options(${target} PRIVATE -Wl,-z,relro,-z,now)
  endif()
endfunction()
