# Install rules and the Debian package (CPack DEB) for the panel and the simulator.
include(GNUInstallDirs)

set(VP_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})

# The window loads Logo_Icon.png from its working directory, so the menu entry
# starts the panel in the folder that holds it.
set(VP_ICON_DIR ${CMAKE_INSTALL_DATADIR}/visual-polvane)
set(VP_DESKTOP_EXEC ${CMAKE_INSTALL_FULL_BINDIR}/visual-polvane)
set(VP_DESKTOP_PATH ${CMAKE_INSTALL_FULL_DATADIR}/visual-polvane)
configure_file(${VP_PACKAGING_DIR}/visual-polvane.desktop.in
    ${CMAKE_CURRENT_BINARY_DIR}/packaging/visual-polvane.desktop @ONLY)

install(TARGETS visual-polvane polvane-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/visual-polvane.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${VP_PACKAGING_DIR}/com.example.visualpolvane.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/Logo_Icon.png DESTINATION ${VP_ICON_DIR})
foreach(size 16 24 32 48 64 128 256)
    install(FILES ${VP_PACKAGING_DIR}/icons/${size}x${size}.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
        RENAME visual-polvane.png)
endforeach()
install(FILES ${VP_PACKAGING_DIR}/visual-polvane.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME visual-polvane)
set(CPACK_PACKAGE_VERSION ${VP_PACKAGE_VERSION})
set(CPACK_PACKAGE_VENDOR "Korvint Instruments srl")
set(CPACK_PACKAGE_CONTACT "Korvint Instruments srl <support@example.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Control panel for Korvint Instruments bipolar magnet power supplies")
set(CPACK_PACKAGE_DESCRIPTION
    "Visual Polvane connects to one bipolar magnet power supply over Ethernet (TCP, or UDP \
when TCP fails), shows its current, voltage, DC link, temperatures, output state and \
faults, switches its output, sets the current directly or as a ramp, reads, edits and \
writes its parameter cells, and reconfigures its Ethernet module. A simulated supply, \
polvane-sim, is included for trying the panel on the loopback address.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.example.com/")
# The MAC lookup runs ping and ip as child processes, which no library scan sees.
set(VP_TOOL_DEPENDS "iputils-ping, iproute2")
find_program(VP_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(VP_DPKG_SHLIBDEPS)
    # dpkg-shlibdeps derives the Qt 5 and C++ runtime versions from what the binaries link.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "${VP_TOOL_DEPENDS}")
else()
    set(VP_QT_DEPENDS libqt5core5a libqt5gui5 libqt5widgets5 libqt5network5)
    list(TRANSFORM VP_QT_DEPENDS APPEND " (>= 5.15)")
    list(JOIN VP_QT_DEPENDS ", " VP_QT_DEPENDS)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "${VP_QT_DEPENDS}, ${VP_TOOL_DEPENDS}")
endif()
# arp, the MAC lookup's last resort, comes with net-tools.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "net-tools")

include(CPack)
