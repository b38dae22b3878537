# What `cmake --install` puts in place, and the Debian package of it (`cpack -G DEB` in the build
# folder writes kivro-setup_VERSION_ARCH.deb there):
#
#   bin/kivro-setup, bin/kivro-uninstall and the tools of KIVRO_TOOLS (cmake/tools.cmake installs those)
#   share/man/man1/*.1.gz                  every page of doc/man, compressed
#   share/doc/kivro-setup/copyright        doc/debian/copyright
#   share/doc/kivro-setup/changelog.gz     doc/debian/changelog, compressed
#
# A new tool needs its name in KIVRO_TOOLS and its page in doc/man; nothing here changes.
include(GNUInstallDirs)
install(TARGETS kivro-setup kivro-uninstall RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Compressed without a name or a time in the header, so the same page gives the same bytes.
set(_kivro_compressed)
file(GLOB _kivro_man_pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/doc/man/*.1)
foreach(source ${_kivro_man_pages} ${PROJECT_SOURCE_DIR}/doc/debian/changelog)
  get_filename_component(name ${source} NAME)
  set(out ${CMAKE_BINARY_DIR}/compressed/${name}.gz)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/compressed
    COMMAND sh -c "gzip -9nc \"$0\" > \"$1\"" ${source} ${out}
    DEPENDS ${source}
    VERBATIM)
  list(APPEND _kivro_compressed ${out})
  if(source MATCHES "\\.1$")
    install(FILES ${out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()
add_custom_target(kivro_compressed_docs ALL DEPENDS ${_kivro_compressed})
set(_kivro_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/kivro-setup)
install(FILES ${PROJECT_SOURCE_DIR}/doc/debian/copyright DESTINATION ${_kivro_docdir})
install(FILES ${CMAKE_BINARY_DIR}/compressed/changelog.gz DESTINATION ${_kivro_docdir})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kivro-setup)
set(CPACK_PACKAGE_VERSION ${KIVRO_TOOLS_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "KIVRO-Setup maintainers <maintainers@users.noreply.c-seed-5598d6ce.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "installation program of KIVRO and the tools of its medium")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "kivro-setup installs KIVRO, the administration of a German support association,
from its medium onto a drive of a drive table: the packed program files, the
documents and the first data set from the initial backup set. kivro-uninstall
removes it again, saving the data set first as a backup set the setup restores.
.
The tools make and check such a medium: kivro-medium builds a whole medium from
one description and checks it with every reader of the setup; kivro-pack,
kivro-catalog and kivro-backup build, list and verify its package, text catalog
and backup sets.")
# The libraries' packages by dpkg-shlibdeps; beside them the platform plugins of Qt (the windows
# need the X11 one) and the fonts that stand in for the designed faces.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-liberation")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
