# The Debian package of the Linux program: `cpack -G DEB` (or `cpack` alone) in a build folder
# makes brevanto_<version>_<arch>.deb from the install rules of cmake/BrevantoInstall.cmake. Its
# dependencies are read by dpkg-shlibdeps from the libraries the program links.
if(WIN32 OR NOT TARGET brevanto)
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brevanto)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR ${BREVANTO_AUTHOR})
set(CPACK_PACKAGE_CONTACT ${BREVANTO_AUTHOR})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${BREVANTO_PRODUCT_NAME}: ${BREVANTO_SUMMARY}")
set(CPACK_PACKAGE_DESCRIPTION
    "The desktop program of the Brevanto web mail service: the mail service in a window of its\n\
own, its notifications on the desktop, other web sites in the default browser.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The package says what it is: the packaging marker of the packaged program becomes "deb".
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/linux/mark_packaging_kind.cmake)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/packages)
include(CPack)
