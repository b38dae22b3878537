# The demo medium: the package of the product's files built by kivro-pack, and beside it the four
# documents, generated from their text sources in data/docs.
#
#   ${CMAKE_BINARY_DIR}/medium/k_ivroD.000, k_ivroD.dat, the four PDF documents
#   (the initial backup set is added to the same folder by the backup rules)

set(KIVRO_MEDIUM_DIR ${CMAKE_BINARY_DIR}/medium)
set(KIVRO_DOCS_DIR ${CMAKE_BINARY_DIR}/docs)
set(KIVRO_CATALOG_FILE ${CMAKE_BINARY_DIR}/catalog/text.txt)
set(KIVRO_PACKAGE_DATA ${CMAKE_SOURCE_DIR}/data/package)

# The document generator needs nothing but the Windows-1252 tables.
add_executable(kivro_makepdf ${CMAKE_SOURCE_DIR}/data/docs/makepdf.cpp ${CMAKE_SOURCE_DIR}/src/platform/cp1252.cpp)
target_include_directories(kivro_makepdf PRIVATE ${CMAKE_SOURCE_DIR}/src)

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

add_custom_target(kivro_medium ALL
  DEPENDS ${KIVRO_MEDIUM_DIR}/k_ivroD.000 ${KIVRO_MEDIUM_DIR}/k_ivroD.dat ${_kivro_medium_docs})
# The package carries the compiled text catalog as entry 1.
add_dependencies(kivro_medium kivro_catalog)

# Tests and the benchmark of the extraction run the tool and use the compiled catalog; they are
# defined after the area rules, hence the deferred call.
function(_kivro_package_deps)
  foreach(t test_extract test_extract_pack bench_extract)
    if(TARGET ${t})
      add_dependencies(${t} kivro-pack kivro_medium kivro_catalog)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER CALL _kivro_package_deps)

# A short run of the package fuzzer over its seeds when the fuzzers are built; new inputs go to a
# folder of the build, never into the seeds.
function(_kivro_package_fuzz_smoke)
  if(TARGET fuzz_package)
    set(work ${CMAKE_BINARY_DIR}/fuzz-work/package)
    add_test(NAME fuzz_package_smoke
      COMMAND sh -c "mkdir -p '${work}' && exec \"$0\" -runs=20000 -max_len=40000 '${work}' '${CMAKE_SOURCE_DIR}/fuzz/corpus/package'"
              $<TARGET_FILE:fuzz_package>)
  endif()
endfunction()
cmake_language(DEFER CALL _kivro_package_fuzz_smoke)
