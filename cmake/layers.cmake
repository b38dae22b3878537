# The layers test: the built binaries keep to the layering, and what ships is hardened.
#  - kivro-setup holds no function of the tools' writers (nm against libkivro_writers.a), and
#    kivro-uninstall of them only the set writer's (its backup of the data set);
#  - the tools, and in the fuzz build the fuzzers, need no Qt library (readelf -d);
#  - kivro-setup and the tools are PIE with full RELRO (readelf), in the builds that harden them;
#  - every file of src/ includes from its own layer and the layers below it (src/CMakeLists.txt).
# The fuzz build makes only the fuzzers, so there the test looks at them alone.
set(_kivro_qt_free)
foreach(t ${KIVRO_FUZZ_TARGETS})
  list(APPEND _kivro_qt_free $<TARGET_FILE:${t}>)
endforeach()

if(KIVRO_FUZZ)
  add_test(NAME layers COMMAND ${CMAKE_COMMAND} -DREADELF=${CMAKE_READELF} "-DNO_QT=${_kivro_qt_free}"
                               -DSOURCES=${PROJECT_SOURCE_DIR}/src
                               -P ${PROJECT_SOURCE_DIR}/cmake/check_layers.cmake)
  return()
endif()

set(_kivro_shipped)
foreach(t ${KIVRO_TOOLS})
  list(APPEND _kivro_qt_free $<TARGET_FILE:${t}>)
endforeach()
foreach(t kivro-setup kivro-uninstall ${KIVRO_TOOLS})
  list(APPEND _kivro_shipped $<TARGET_FILE:${t}>)
endforeach()
if(NOT KIVRO_HARDENED)
  set(_kivro_shipped)
endif()
add_test(NAME layers COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DREADELF=${CMAKE_READELF}
                             -DSETUP=$<TARGET_FILE:kivro-setup> -DWRITERS=$<TARGET_FILE:kivro_writers>
                             -DUNINSTALL=$<TARGET_FILE:kivro-uninstall>
                             "-DNO_QT=${_kivro_qt_free}" "-DHARDENED=${_kivro_shipped}"
                             -DSOURCES=${PROJECT_SOURCE_DIR}/src
                             -P ${PROJECT_SOURCE_DIR}/cmake/check_layers.cmake)
