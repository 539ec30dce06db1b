# SPDX-License-Identifier: MIT
# The install rules: `cmake --install` lays out every program with its manual page, the menu
# entry, icons and AppStream file under CMAKE_INSTALL_PREFIX. The Debian source package in
# debian/ builds from this tree and splits it into its binary packages (debian/*.install).
include(GNUInstallDirs)

set(VP_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})

# The window loads Logo_Icon.png from its working directory, so the menu entry
# starts the panel in the folder that holds it.
set(VP_ICON_DIR ${CMAKE_INSTALL_DATADIR}/visual-polvane)
set(VP_DESKTOP_EXEC ${CMAKE_INSTALL_FULL_BINDIR}/visual-polvane)
set(VP_DESKTOP_PATH ${CMAKE_INSTALL_FULL_DATADIR}/visual-polvane)
configure_file(${VP_PACKAGING_DIR}/visual-polvane.desktop.in
    ${CMAKE_CURRENT_BINARY_DIR}/packaging/visual-polvane.desktop @ONLY)

# Each AppStream ID stays what it is whatever the build. The homepage and the screenshots,
# which live on the maker's site, are there only when the build names the site.
string(REGEX REPLACE "/+$" "" VP_VENDOR_URL_BASE "${VP_VENDOR_URL}")
function(vp_metainfo id)
    set(output ${CMAKE_CURRENT_BINARY_DIR}/packaging/${id}.metainfo.xml)
    configure_file(${VP_PACKAGING_DIR}/${id}.metainfo.xml.in ${output}.in @ONLY)
    file(READ ${output}.in text)
    if(VP_VENDOR_URL)
        string(REGEX REPLACE "[ ]*<!-- (/?)vendor site -->\n" "" text "${text}")
    else()
        string(REGEX REPLACE "[ ]*<!-- vendor site -->.*<!-- /vendor site -->\n" "" text
            "${text}")
    endif()
    file(GENERATE OUTPUT ${output} CONTENT "${text}")
    install(FILES ${output} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
endfunction()
vp_metainfo(it.korvint.visualpolvane)

# An application's icon in every size of the hicolor theme, from the PNGs in folder and
# its drawing.
function(vp_icons name folder)
    foreach(size 16 24 32 48 64 128 256)
        install(FILES ${folder}/${size}x${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME ${name}.png)
    endforeach()
    install(FILES ${VP_PACKAGING_DIR}/${name}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endfunction()

# Each program brings its manual page, docs/man/PROGRAM.1.
set(VP_PROGRAMS visual-polvane polvane-sim polvane)
if(TARGET polvane-tango)
    list(APPEND VP_PROGRAMS polvane-tango)
endif()
if(TARGET polvane-monitor)
    list(APPEND VP_PROGRAMS polvane-monitor)
endif()
set(VP_MANPAGES ${VP_PROGRAMS})
list(TRANSFORM VP_MANPAGES REPLACE "^(.+)$" "${CMAKE_CURRENT_SOURCE_DIR}/docs/man/\\1.1")
install(TARGETS ${VP_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${VP_MANPAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The inventory's format, shared by the tools that name supplies.
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/docs/man/polvane-inventory.5
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)

install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/visual-polvane.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/Logo_Icon.png DESTINATION ${VP_ICON_DIR})
vp_icons(visual-polvane ${VP_PACKAGING_DIR}/icons)

# The monitor, where it is built, has a menu entry, an AppStream file and an icon of its own.
if(TARGET polvane-monitor)
    set(VP_MONITOR_EXEC ${CMAKE_INSTALL_FULL_BINDIR}/polvane-monitor)
    configure_file(${VP_PACKAGING_DIR}/polvane-monitor.desktop.in
        ${CMAKE_CURRENT_BINARY_DIR}/packaging/polvane-monitor.desktop @ONLY)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/polvane-monitor.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    vp_metainfo(it.korvint.polvanemonitor)
    vp_icons(polvane-monitor ${VP_PACKAGING_DIR}/icons/monitor)
endif()
