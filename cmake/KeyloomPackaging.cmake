# The Debian package: `cpack -G DEB` in the build folder makes
# keyloom_<version>_<arch>.deb from what `cmake --install` lays out under /usr.
set(KEYLOOM_DEB_DOC ${CMAKE_BINARY_DIR}/package-doc)
# Debian wants the copyright file and a compressed changelog in the
# package's documentation folder.
file(MAKE_DIRECTORY ${KEYLOOM_DEB_DOC})
configure_file(${PROJECT_SOURCE_DIR}/data/debian/copyright ${KEYLOOM_DEB_DOC}/copyright COPYONLY)
find_program(KEYLOOM_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${KEYLOOM_DEB_DOC}/changelog.Debian.gz
    COMMAND ${KEYLOOM_GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/data/debian/changelog > ${KEYLOOM_DEB_DOC}/changelog.Debian.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/data/debian/changelog
    VERBATIM)
set(man_pages)
foreach(page keyloom.1 keyloomctl.1)
    add_custom_command(OUTPUT ${KEYLOOM_DEB_DOC}/${page}.gz
        COMMAND ${KEYLOOM_GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/data/man/${page} > ${KEYLOOM_DEB_DOC}/${page}.gz
        DEPENDS ${PROJECT_SOURCE_DIR}/data/man/${page}
        VERBATIM)
    list(APPEND man_pages ${KEYLOOM_DEB_DOC}/${page}.gz)
endforeach()
add_custom_target(keyloom_package_doc ALL DEPENDS ${KEYLOOM_DEB_DOC}/changelog.Debian.gz ${man_pages})
install(FILES ${KEYLOOM_DEB_DOC}/copyright ${KEYLOOM_DEB_DOC}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/keyloom)
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# Each lintian tag that remains is explained in this file.
install(FILES ${PROJECT_SOURCE_DIR}/data/debian/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME keyloom)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME keyloom)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "Keyloom developers <dev@keyloom.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "configure RGB gaming keyboards: keys, macros, lighting")
# The synopsis comes from the summary; this is the long description only.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Keyloom configures the Keyloom family of RGB gaming keyboards: key
remapping, recorded macros, lighting modes and per-key colours, live music
and screen effects, profiles, and program and firmware updates. keyloomctl
drives the same settings from the command line.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://keyloom.org")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Library dependencies from the binaries themselves; the rest by hand: the
# XKB data names keys, xdg-open opens web pages, pkexec runs the driver helper.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xkb-data, xdg-utils, qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkexec | policykit-1")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Our own scripts: udev takes the access rules at once. (They also replace
# the ldconfig calls CPack would add, which a private library folder does not need.)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/data/debian/postinst ${PROJECT_SOURCE_DIR}/data/debian/postrm)
# Only what the program installs; the tests' skins stay in the build tree.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/")
include(CPack)
