# The Debian package of the installed tree: `cpack -G DEB` in the build folder makes
# qorin-office_<version>_<arch>.deb and, with the debug symbols split off the stripped binaries,
# qorin-office-dbgsym_<version>_<arch>.ddeb.
include(GNUInstallDirs)

set(QORIN_PACKAGE_MAINTAINER_MAIL "developers@qorin.invalid" CACHE STRING "Mail address of the package maintainer")
set(package_files ${CMAKE_BINARY_DIR}/packaging)
set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/qorin-office)

# copyright and the compressed changelog, where Debian keeps them.
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${package_files}/copyright @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog ${package_files}/changelog @ONLY)
find_program(GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${package_files}/changelog.gz
    COMMAND ${GZIP} -9nc ${package_files}/changelog > ${package_files}/changelog.gz
    DEPENDS ${package_files}/changelog
    VERBATIM)
# The launcher's manual page.
add_custom_command(OUTPUT ${package_files}/qorin-office.1.gz
    COMMAND ${GZIP} -9nc ${CMAKE_CURRENT_LIST_DIR}/debian/qorin-office.1 > ${package_files}/qorin-office.1.gz
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/debian/qorin-office.1
    VERBATIM)
add_custom_target(qorin_package_files ALL DEPENDS ${package_files}/changelog.gz ${package_files}/qorin-office.1.gz)
install(FILES ${package_files}/copyright ${package_files}/changelog.gz DESTINATION ${doc_dir})
install(FILES ${package_files}/qorin-office.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# factory.ini and support.ini in the system settings folder are conffiles: an upgrade keeps the
# administrator's edits, and apt remove leaves them until purge.
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/conffiles.in ${package_files}/control/conffiles @ONLY)

file(READ ${CMAKE_CURRENT_LIST_DIR}/debian/description.txt description)
string(STRIP "${description}" description)

set(CPACK_PACKAGE_NAME qorin-office)
set(CPACK_PACKAGE_VENDOR "Qorin")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "softphone for door phones: ring, video, talk, open the door")
set(CPACK_PACKAGE_DESCRIPTION "${description}")
set(CPACK_PACKAGE_CONTACT "Qorin office developers <${QORIN_PACKAGE_MAINTAINER_MAIL}>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's own texts in the interface language; the desktop's platform plugins: X11 (qt6-qpa-plugins) and Wayland
# (qt6-wayland, without which a Wayland session runs the program through Xwayland).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n, qt6-qpa-plugins, qt6-wayland")
# GNOME shows no tray icons without this extension; the program works without it (see the manual).
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gnome-shell-extension-appindicator")
# Strips the binaries and puts their debug symbols into the dbgsym package (needs file, readelf, objcopy).
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${package_files}/control/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
