# The Debian package (`scripts/package.sh`): what cmake --install puts under the prefix, plus the
# Debian documentation files, maintainer scripts and dependencies. The package installs to /usr;
# configure with CMAKE_INSTALL_PREFIX=/usr so that the paths compiled in agree.
set(TOVRIN_MAINTAINER "Tovrin maintainers <maintainers@users.noreply.c-seed-dcffa2d7.example>")
set(tovrin_debian ${PROJECT_SOURCE_DIR}/data/debian)

# Debian wants its copyright, a changelog and a manual page, compressed with the greatest
# compression, reproducibly.
configure_file(${tovrin_debian}/changelog.in debian/changelog @ONLY)
configure_file(${tovrin_debian}/tovrin.1 debian/tovrin.1 @ONLY)
set(tovrin_gzipped)
foreach(file changelog tovrin.1)
    add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/debian/${file}.gz
        COMMAND gzip -9nf --keep debian/${file}
        DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/debian/${file}
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
        VERBATIM)
    list(APPEND tovrin_gzipped ${CMAKE_CURRENT_BINARY_DIR}/debian/${file}.gz)
endforeach()
add_custom_target(tovrin_debian_docs ALL DEPENDS ${tovrin_gzipped})
install(FILES ${tovrin_debian}/copyright ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tovrin)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/debian/tovrin.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tovrin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${TOVRIN_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "play a game console with the keyboard and phones")
set(CPACK_PACKAGE_DESCRIPTION "Tovrin merges the computer's keyboard and any number of phones into one
controller and drives a game console running the sys-botbase service over the
local network, with every change sent at once. It finds the console on the
LAN, captures the keyboard system-wide (X11 or evdev) and serves phones a
controller page opened from a QR code.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Not "games": Tovrin plays no game itself, and Debian keeps games' programs in /usr/games.
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://ostrelle.com/tovrin)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Libraries come from dpkg-shlibdeps; QML modules are loaded by name at run time and gapplication
# sends the desktop actions.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qml6-module-qtquick, qml6-module-qtquick-controls, \
qml6-module-qtquick-layouts, qml6-module-qtquick-templates, qml6-module-qtquick-window, \
qml6-module-qtqml-workerscript, libglib2.0-bin")
# Phones find Tovrin by name only with an Avahi daemon; the texts are Chinese; Wayland natively.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "avahi-daemon, fonts-noto-cjk, qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${tovrin_debian}/postinst ${tovrin_debian}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
