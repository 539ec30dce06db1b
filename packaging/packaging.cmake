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

# The AppStream ID stays it.korvint.visualpolvane whatever the build. The homepage and the
# screenshots, which live on the maker's site, are there only when the build names the site.
set(VP_METAINFO ${CMAKE_CURRENT_BINARY_DIR}/packaging/it.korvint.visualpolvane.metainfo.xml)
string(REGEX REPLACE "/+$" "" VP_VENDOR_URL_BASE "${VP_VENDOR_URL}")
configure_file(${VP_PACKAGING_DIR}/it.korvint.visualpolvane.metainfo.xml.in ${VP_METAINFO}.in
    @ONLY)
file(READ ${VP_METAINFO}.in VP_METAINFO_TEXT)
if(VP_VENDOR_URL)
    string(REGEX REPLACE "[ ]*<!-- (/?)vendor site -->\n" "" VP_METAINFO_TEXT "${VP_METAINFO_TEXT}")
else()
    string(REGEX REPLACE "[ ]*<!-- vendor site -->.*<!-- /vendor site -->\n" ""
        VP_METAINFO_TEXT "${VP_METAINFO_TEXT}")
endif()
file(GENERATE OUTPUT ${VP_METAINFO} CONTENT "${VP_METAINFO_TEXT}")

# Each program brings its manual page, docs/man/PROGRAM.1.
set(VP_PROGRAMS visual-polvane polvane-sim polvane)
if(TARGET polvane-tango)
    list(APPEND VP_PROGRAMS polvane-tango)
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
install(FILES ${VP_METAINFO} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/Logo_Icon.png DESTINATION ${VP_ICON_DIR})
foreach(size 16 24 32 48 64 128 256)
    install(FILES ${VP_PACKAGING_DIR}/icons/${size}x${size}.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
        RENAME visual-polvane.png)
endforeach()
install(FILES ${VP_PACKAGING_DIR}/visual-polvane.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
