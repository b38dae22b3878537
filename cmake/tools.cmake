# Companion tools: their version, printed by --version, and their install rule (the manual pages
# are installed with the setup's, cmake/package.cmake).
include(GNUInstallDirs)
set(KIVRO_TOOLS_VERSION 1.0.0)
foreach(name ${KIVRO_TOOLS})
  target_compile_definitions(${name} PRIVATE KIVRO_VERSION="${KIVRO_TOOLS_VERSION}")
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endforeach()
