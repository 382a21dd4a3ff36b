# The Debian package (scripts/package-deb.sh): the installed tree under /usr,
# its dependencies computed by dpkg-shlibdeps from the libraries the programs
# and plug-ins link (Qt, the C++ runtime), not written by hand.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quarry)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quarry modders")
set(CPACK_PACKAGE_CONTACT "Quarry modders <modders@quarry.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "unpack and repack the archive files of console games")
set(CPACK_PACKAGE_DESCRIPTION "Quarry unpacks and repacks the archive files in which PlayStation 2, PSP and
Xbox games keep their data. Every archive format is a plug-in; nineteen come
with the program. It has a desktop program (Quarry) and a command line
(quarry-cli) with a manual page and bash completion.")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://quarry.invalid/")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The one library no file links: the window system plug-in Qt loads at run
# time (xcb, wayland); dpkg-shlibdeps adds the rest to it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
# The platform library lives in the package's own folder; dpkg-shlibdeps
# finds it there instead of asking for a package that provides it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${QUARRY_BIN_DIR})
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/build.*/;/\\\\.git/;/dist/")
include(CPack)
