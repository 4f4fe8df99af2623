# What `cmake --install` and the Debian package put on the machine, besides the udev rule (with the
# keyboard library): the program, its desktop entry, AppStream data, icons and D-Bus service.
include(GNUInstallDirs)

set(TOVRIN_APP_ID com.ostrelle.Tovrin)
set(TOVRIN_RELEASE_DATE 2026-12-16 CACHE STRING "Date of this version's release, for the AppStream data")
set(tovrin_desktop ${PROJECT_SOURCE_DIR}/data/desktop)

# Every library it loads is the system's: no search path of its own.
set_target_properties(tovrin PROPERTIES INSTALL_RPATH "")
install(TARGETS tovrin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${tovrin_desktop}/${TOVRIN_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

configure_file(${tovrin_desktop}/${TOVRIN_APP_ID}.metainfo.xml.in ${TOVRIN_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${TOVRIN_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The service starts the installed binary: its path is only known at install time (`--prefix`,
# and CPack installs to /usr).
install(CODE "
    set(TOVRIN_BINARY \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/tovrin\")
    configure_file(\"${tovrin_desktop}/${TOVRIN_APP_ID}.service.in\"
        \"${CMAKE_CURRENT_BINARY_DIR}/install/${TOVRIN_APP_ID}.service\" @ONLY)
")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/install/${TOVRIN_APP_ID}.service
    DESTINATION ${CMAKE_INSTALL_DATADIR}/dbus-1/services)

# The icon: the SVG, and PNGs made from it for docks and launchers that want pixels.
find_program(TOVRIN_RSVG_CONVERT rsvg-convert REQUIRED)
install(FILES ${tovrin_desktop}/${TOVRIN_APP_ID}.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
set(tovrin_pngs)
foreach(size 64 256)
    set(png ${CMAKE_CURRENT_BINARY_DIR}/icons/${size}x${size}/${TOVRIN_APP_ID}.png)
    add_custom_command(OUTPUT ${png}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/icons/${size}x${size}
        COMMAND ${TOVRIN_RSVG_CONVERT} --width=${size} --height=${size} --output=${png} ${tovrin_desktop}/${TOVRIN_APP_ID}.svg
        DEPENDS ${tovrin_desktop}/${TOVRIN_APP_ID}.svg
        COMMENT "Rendering the ${size} px icon"
        VERBATIM)
    list(APPEND tovrin_pngs ${png})
    install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(tovrin_icons ALL DEPENDS ${tovrin_pngs})
