# The demo medium, all in one folder of the build:
#
#   ${KIVRO_MEDIUM_DIR}/k_ivroD.000, k_ivroD.dat   the package of the product's files, by kivro-pack
#                                                   (the compiled catalog first, cmake/catalog.cmake)
#   ${KIVRO_MEDIUM_DIR}/*.pdf                       the four documents, made from data/docs
#   ${KIVRO_MEDIUM_DIR}/HRZ00000.W01, HRZ00000.001  the initial backup set, by kivro-backup from data/backup
#
# One target, kivro_medium, builds it all. The tests find it as ${CMAKE_BINARY_DIR}/medium.

set(KIVRO_MEDIUM_DIR ${CMAKE_BINARY_DIR}/medium)
set(KIVRO_DOCS_DIR ${CMAKE_BINARY_DIR}/docs)
set(KIVRO_PACKAGE_DATA ${CMAKE_SOURCE_DIR}/data/package)
set(KIVRO_BACKUP_DATA ${CMAKE_SOURCE_DIR}/data/backup)

# The document generator needs nothing but the Windows-1252 tables.
add_executable(kivro_makepdf ${CMAKE_SOURCE_DIR}/data/docs/makepdf.cpp)
target_link_libraries(kivro_makepdf PRIVATE kivro_platform)

set(KIVRO_DOCUMENTS
  "handbuch|KIVRO-Handbuch.pdf"
  "informationen|Informationen zu KIVRO-Demo.pdf"
  "ratgeber|Ratgeber für Vereinsbuchführung.pdf"
  "kontenrahmen|Struktur des Kontenrahmens.pdf")

set(_kivro_doc_outputs)
set(_kivro_medium_docs)
foreach(doc ${KIVRO_DOCUMENTS})
  string(REPLACE "|" ";" parts "${doc}")
  list(GET parts 0 source)
  list(GET parts 1 name)
  add_custom_command(
    OUTPUT "${KIVRO_DOCS_DIR}/${name}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${KIVRO_DOCS_DIR}"
    COMMAND kivro_makepdf "${CMAKE_SOURCE_DIR}/data/docs/${source}.txt" "${KIVRO_DOCS_DIR}/${name}"
    DEPENDS kivro_makepdf "${CMAKE_SOURCE_DIR}/data/docs/${source}.txt"
    COMMENT "Document ${name}"
    VERBATIM)
  add_custom_command(
    OUTPUT "${KIVRO_MEDIUM_DIR}/${name}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${KIVRO_MEDIUM_DIR}"
    COMMAND ${CMAKE_COMMAND} -E copy "${KIVRO_DOCS_DIR}/${name}" "${KIVRO_MEDIUM_DIR}/${name}"
    DEPENDS "${KIVRO_DOCS_DIR}/${name}"
    VERBATIM)
  list(APPEND _kivro_doc_outputs "${KIVRO_DOCS_DIR}/${name}")
  list(APPEND _kivro_medium_docs "${KIVRO_MEDIUM_DIR}/${name}")
endforeach()

configure_file(${CMAKE_SOURCE_DIR}/data/package/manifest.in ${CMAKE_BINARY_DIR}/package/manifest @ONLY)
file(GLOB _kivro_package_data CONFIGURE_DEPENDS ${KIVRO_PACKAGE_DATA}/*)

add_custom_command(
  OUTPUT ${KIVRO_MEDIUM_DIR}/k_ivroD.000 ${KIVRO_MEDIUM_DIR}/k_ivroD.dat
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KIVRO_MEDIUM_DIR}
  COMMAND kivro-pack build ${CMAKE_BINARY_DIR}/package/manifest ${KIVRO_MEDIUM_DIR}
  DEPENDS kivro-pack ${CMAKE_BINARY_DIR}/package/manifest ${_kivro_package_data} ${_kivro_doc_outputs}
          ${KIVRO_CATALOG_FILE}
  COMMENT "Package of the demo medium"
  VERBATIM)

file(GLOB _kivro_backup_data CONFIGURE_DEPENDS ${KIVRO_BACKUP_DATA}/*.DAT)
add_custom_command(
  OUTPUT ${KIVRO_MEDIUM_DIR}/HRZ00000.W01 ${KIVRO_MEDIUM_DIR}/HRZ00000.001
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KIVRO_MEDIUM_DIR}
  COMMAND kivro-backup create --stamp 0 ${KIVRO_MEDIUM_DIR} 0 ${KIVRO_BACKUP_DATA}/initial.manifest
  COMMAND kivro-backup verify ${KIVRO_MEDIUM_DIR} 0 ${KIVRO_BACKUP_DATA}/initial.manifest
  DEPENDS kivro-backup ${KIVRO_BACKUP_DATA}/initial.manifest ${_kivro_backup_data}
  COMMENT "Initial backup set of the demo medium"
  VERBATIM)

add_custom_target(kivro_medium ALL
  DEPENDS ${KIVRO_MEDIUM_DIR}/k_ivroD.000 ${KIVRO_MEDIUM_DIR}/k_ivroD.dat ${_kivro_medium_docs}
          ${KIVRO_MEDIUM_DIR}/HRZ00000.W01 ${KIVRO_MEDIUM_DIR}/HRZ00000.001)
# The package carries the compiled text catalog as entry 1.
add_dependencies(kivro_medium kivro_catalog)
