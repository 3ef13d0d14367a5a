# The Debian package: `cpack -G DEB` in a build tree (scripts/package makes one
# from a clean build). Runtime dependencies are what dpkg-shlibdeps finds the
# programs linked against, plus the fonts the game reads.
set(KEL_PACKAGE_MAINTAINER "Kelvora developers <maintainers@kelvora.org>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Kelvora developers")
set(CPACK_PACKAGE_CONTACT ${KEL_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "3D arcade racing game in a harbour city")
set(CPACK_PACKAGE_DESCRIPTION
    "Kelvora is a 3D arcade racing game set in a small harbour city by day or\n"
    "by night: checkpoint races against the clock or against three computer-driven\n"
    "cars, civilian traffic, a police chase, a garage, 24 levels that open one\n"
    "after another, and LAN races for up to four players.\n"
    "\n"
    "The package also holds kelvora-master, the server that keeps the list of\n"
    "hosts for network games.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebianGames.cmake)
include(CPack)
