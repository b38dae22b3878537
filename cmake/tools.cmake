# Companion tools: their version, printed by --version, and what `cmake --install` puts in place:
# the three commands and their manual pages (doc/man, roff; read one with `man -l doc/man/kivro-pack.1`).
include(GNUInstallDirs)
set(KIVRO_TOOLS_VERSION 1.0.0)
foreach(name ${KIVRO_TOOLS})
  target_compile_definitions(${name} PRIVATE KIVRO_VERSION="${KIVRO_TOOLS_VERSION}")
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endforeach()
file(GLOB _kivro_man_pages CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/doc/man/*.1)
install(FILES ${_kivro_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
