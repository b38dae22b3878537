# The demo medium, all in one folder of the build, made by kivro-medium from one description
# (data/demo.medium.in, filled in as ${CMAKE_BINARY_DIR}/demo.medium):
#
#   ${KIVRO_MEDIUM_DIR}/k_ivroD.000, k_ivroD.dat   the package (the compiled catalog first)
#   ${KIVRO_MEDIUM_DIR}/*.pdf                       the four documents, made from data/docs
#   ${KIVRO_MEDIUM_DIR}/HRZ00000.W01, HRZ00000.001  the initial backup set, from data/backup
#   ${KIVRO_MEDIUM_DIR}/SHA256SUMS                  the sums of all of them
#
# One target, kivro_medium, builds it all; kivro-medium checks it as the setup reads it before it
# puts it in place. The tests find it as ${CMAKE_BINARY_DIR}/medium.

set(KIVRO_MEDIUM_DIR ${CMAKE_BINARY_DIR}/medium)
set(KIVRO_DOCS_DIR ${CMAKE_BINARY_DIR}/docs)
set(KIVRO_MEDIUM_DESCRIPTION ${CMAKE_BINARY_DIR}/demo.medium)

# The document generator needs nothing but the Windows-1252 tables.
add_executable(kivro_makepdf ${PROJECT_SOURCE_DIR}/data/docs/makepdf.cpp)
target_link_libraries(kivro_makepdf PRIVATE kivro_platform)

set(KIVRO_DOCUMENTS
  "handbuch|KIVRO-Handbuch.pdf"
  "informationen|Informationen zu KIVRO-Demo.pdf"
  "ratgeber|Ratgeber für Vereinsbuchführung.pdf"
  "kontenrahmen|Struktur des Kontenrahmens.pdf")

set(_kivro_doc_outputs)
foreach(doc ${KIVRO_DOCUMENTS})
  string(REPLACE "|" ";" parts "${doc}")
  list(GET parts 0 source)
  list(GET parts 1 name)
  add_custom_command(
    OUTPUT "${KIVRO_DOCS_DIR}/${name}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${KIVRO_DOCS_DIR}"
    COMMAND kivro_makepdf "${PROJECT_SOURCE_DIR}/data/docs/${source}.txt" "${KIVRO_DOCS_DIR}/${name}"
    DEPENDS kivro_makepdf "${PROJECT_SOURCE_DIR}/data/docs/${source}.txt"
    COMMENT "Document ${name}"
    VERBATIM)
  list(APPEND _kivro_doc_outputs "${KIVRO_DOCS_DIR}/${name}")
endforeach()

set(KIVRO_DATA ${PROJECT_SOURCE_DIR}/data)
configure_file(${PROJECT_SOURCE_DIR}/data/demo.medium.in ${KIVRO_MEDIUM_DESCRIPTION} @ONLY)
file(GLOB _kivro_medium_data CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/data/catalog/* ${PROJECT_SOURCE_DIR}/data/package/* ${PROJECT_SOURCE_DIR}/data/backup/*.DAT)

# A stamp file stands for the folder, which kivro-medium replaces whole.
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/medium.stamp
  COMMAND kivro-medium build ${KIVRO_MEDIUM_DESCRIPTION} ${KIVRO_MEDIUM_DIR}
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/medium.stamp
  DEPENDS kivro-medium ${KIVRO_MEDIUM_DESCRIPTION} ${_kivro_medium_data} ${_kivro_doc_outputs}
  COMMENT "Demo medium"
  VERBATIM)
add_custom_target(kivro_medium ALL DEPENDS ${CMAKE_BINARY_DIR}/medium.stamp)
