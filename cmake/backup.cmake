# Backup: the forms' generated headers for everyone who includes the backup windows' headers, and
# the initial backup set HRZ00000 of the demo medium, written by kivro-backup from data/backup.
#
#   ${CMAKE_BINARY_DIR}/medium/HRZ00000.W01, HRZ00000.001

# The window classes hold their generated ui structs by value, so the headers that declare them
# include ui_*.h: tests and benches that include those headers need the generated folder too.
target_include_directories(kivro_core PUBLIC ${CMAKE_BINARY_DIR}/kivro_core_autogen/include)

set(KIVRO_BACKUP_DATA ${CMAKE_SOURCE_DIR}/data/backup)
if(NOT DEFINED KIVRO_MEDIUM_DIR)
  set(KIVRO_MEDIUM_DIR ${CMAKE_BINARY_DIR}/medium)
endif()
file(GLOB _kivro_backup_data CONFIGURE_DEPENDS ${KIVRO_BACKUP_DATA}/*.DAT)

add_custom_command(
  OUTPUT ${KIVRO_MEDIUM_DIR}/HRZ00000.W01 ${KIVRO_MEDIUM_DIR}/HRZ00000.001
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KIVRO_MEDIUM_DIR}
  COMMAND kivro-backup create --stamp 0 ${KIVRO_MEDIUM_DIR} 0 ${KIVRO_BACKUP_DATA}/initial.manifest
  COMMAND kivro-backup verify ${KIVRO_MEDIUM_DIR} 0 ${KIVRO_BACKUP_DATA}/initial.manifest
  DEPENDS kivro-backup ${KIVRO_BACKUP_DATA}/initial.manifest ${_kivro_backup_data}
  COMMENT "Initial backup set of the demo medium"
  VERBATIM)
add_custom_target(kivro_backup_medium ALL
  DEPENDS ${KIVRO_MEDIUM_DIR}/HRZ00000.W01 ${KIVRO_MEDIUM_DIR}/HRZ00000.001)

# The set seeds of the fuzzer and the tests of the tool use the built tool and the demo set.
function(_kivro_backup_deps)
  foreach(t test_backupset test_restore test_backuptool bench_restore)
    if(TARGET ${t})
      add_dependencies(${t} kivro-backup kivro_backup_medium)
    endif()
  endforeach()
  if(TARGET kivro_medium)
    add_dependencies(kivro_medium kivro_backup_medium)
  endif()
endfunction()
cmake_language(DEFER CALL _kivro_backup_deps)
