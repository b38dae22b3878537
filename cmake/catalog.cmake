# The product's text catalog, compiled from its source by kivro-catalog on every change:
#
#   ${CMAKE_BINARY_DIR}/catalog/text.txt   (the package carries it as \WKIVROD\TDB\text.txt)

set(KIVRO_CATALOG_SOURCE ${PROJECT_SOURCE_DIR}/data/catalog/text.txt.src)
set(KIVRO_CATALOG_FILE ${CMAKE_BINARY_DIR}/catalog/text.txt)

add_custom_command(
  OUTPUT ${KIVRO_CATALOG_FILE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/catalog
  COMMAND kivro-catalog compile ${KIVRO_CATALOG_SOURCE} ${KIVRO_CATALOG_FILE}
  DEPENDS kivro-catalog ${KIVRO_CATALOG_SOURCE}
  COMMENT "Text catalog"
  VERBATIM)
add_custom_target(kivro_catalog ALL DEPENDS ${KIVRO_CATALOG_FILE})
