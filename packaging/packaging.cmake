# SPDX-License-Identifier: MIT
# Install rules and the Debian packages (CPack DEB), one binary package per install component:
#   visual-polvane   the panel, the command-line client and the simulator (no Tango)
#   polvane-tango    the Tango device server, when it is built
#
# To add a package, for example polvane-tango for the Tango server:
#   1. give each of its install() rules COMPONENT polvane-tango;
#   2. call vp_deb_component(NAME SUMMARY ... DESCRIPTION ... [DEPENDS ...] MANPAGES ...
#      [COPYRIGHT its own DEP-5 template]), inside if(TARGET ...) so that a build without the
#      program makes no such package (polvane-tango below is done so: it needs only its
#      manual page, docs/man/polvane-tango.1);
#   3. put its lintian overrides, if it needs any, in packaging/NAME.lintian-overrides.
# scripts/package --check then builds and checks every package; the desktop package must not
# depend on Tango, which it checks too.
include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/debian.cmake)

set(VP_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})

# The window loads Logo_Icon.png from its working directory, so the menu entry
# starts the panel in the folder that holds it.
set(VP_ICON_DIR ${CMAKE_INSTALL_DATADIR}/visual-polvane)
set(VP_DESKTOP_EXEC ${CMAKE_INSTALL_FULL_BINDIR}/visual-polvane)
set(VP_DESKTOP_PATH ${CMAKE_INSTALL_FULL_DATADIR}/visual-polvane)
configure_file(${VP_PACKAGING_DIR}/visual-polvane.desktop.in
    ${CMAKE_CURRENT_BINARY_DIR}/packaging/visual-polvane.desktop @ONLY)

# The AppStream file names the screenshots below the maker's site and wants the contact's
# address alone.
string(REGEX REPLACE "/+$" "" VP_VENDOR_URL_BASE "${VP_VENDOR_URL}")
string(REGEX REPLACE "^.*<([^>]+)>.*$" "\\1" VP_VENDOR_EMAIL "${VP_VENDOR_CONTACT}")
configure_file(${VP_PACKAGING_DIR}/com.example.visualpolvane.metainfo.xml.in
    ${CMAKE_CURRENT_BINARY_DIR}/packaging/com.example.visualpolvane.metainfo.xml @ONLY)

# The DEP-5 copyright file quotes the licence from LICENSE, without its title and copyright
# line, indented as a field's continuation lines.
file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE VP_LICENSE_LINES)
list(SUBLIST VP_LICENSE_LINES 4 -1 VP_LICENSE_LINES)
list(TRANSFORM VP_LICENSE_LINES PREPEND " ")
list(TRANSFORM VP_LICENSE_LINES REPLACE "^ $" " .")
list(JOIN VP_LICENSE_LINES "\n" VP_LICENSE_TEXT)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)

# The desktop package holds the panel, the simulator and, once it is built, the command-line
# client; each program brings its manual page, docs/man/PROGRAM.1.
set(VP_DESKTOP_PROGRAMS visual-polvane polvane-sim)
if(TARGET polvane)
    list(APPEND VP_DESKTOP_PROGRAMS polvane)
endif()
set(VP_DESKTOP_MANPAGES ${VP_DESKTOP_PROGRAMS})
list(TRANSFORM VP_DESKTOP_MANPAGES REPLACE "^(.+)$" "${CMAKE_CURRENT_SOURCE_DIR}/docs/man/\\1.1")
install(TARGETS ${VP_DESKTOP_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    COMPONENT visual-polvane)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/visual-polvane.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT visual-polvane)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/com.example.visualpolvane.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT visual-polvane)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/Logo_Icon.png DESTINATION ${VP_ICON_DIR}
    COMPONENT visual-polvane)
foreach(size 16 24 32 48 64 128 256)
    install(FILES ${VP_PACKAGING_DIR}/icons/${size}x${size}.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
        RENAME visual-polvane.png COMPONENT visual-polvane)
endforeach()
install(FILES ${VP_PACKAGING_DIR}/visual-polvane.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT visual-polvane)

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_PACKAGE_NAME visual-polvane)
set(CPACK_PACKAGE_VERSION ${VP_VERSION})
set(CPACK_PACKAGE_VENDOR "Korvint Instruments srl")
set(CPACK_PACKAGE_CONTACT "${VP_VENDOR_CONTACT}")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
# A Debian revision makes the packages non-native, so the upstream changelog and the
# packaging's own changelog stand side by side as Debian has them.
set(VP_DEBIAN_REVISION 1 CACHE STRING "The Debian revision of the packages' version")
set(CPACK_DEBIAN_PACKAGE_RELEASE ${VP_DEBIAN_REVISION})
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${VP_VENDOR_URL}")

find_program(VP_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(VP_DPKG_SHLIBDEPS)
    # dpkg-shlibdeps derives the Qt 5 and C++ runtime versions from what the binaries link.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(VP_QT_DEPENDS "")
else()
    set(VP_QT_DEPENDS libqt5core5a libqt5gui5 libqt5widgets5 libqt5network5)
    list(TRANSFORM VP_QT_DEPENDS APPEND " (>= 5.15)")
endif()

vp_deb_component(visual-polvane
    SUMMARY "control panel for Korvint Instruments bipolar magnet power supplies"
    DESCRIPTION
        "Visual Polvane connects to one bipolar magnet power supply over Ethernet (TCP, or \
UDP when TCP fails), shows its current, voltage, DC link, temperatures, output state and \
faults, switches its output, sets the current directly or as a ramp, reads, edits and \
writes its parameter cells, and reconfigures its Ethernet module."
        "polvane, its command-line client, scripts, logs and automates the supplies from a \
terminal, without a display."
        "A simulated supply, polvane-sim, is included for trying the panel on the loopback \
address."
    # The MAC lookup runs ping and ip as child processes, which no library scan sees.
    DEPENDS ${VP_QT_DEPENDS} iputils-ping iproute2
    # arp, the MAC lookup's last resort, comes with net-tools.
    SUGGESTS net-tools
    MANPAGES ${VP_DESKTOP_MANPAGES})

# The Tango server is a package of its own, so the desktop package never needs Tango;
# dpkg-shlibdeps finds the Tango libraries it links.
if(TARGET polvane-tango)
    install(TARGETS polvane-tango RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT polvane-tango)
    vp_deb_component(polvane-tango
        SUMMARY "Tango device server for Korvint Instruments bipolar magnet power supplies"
        DESCRIPTION
            "polvane-tango serves bipolar magnet power supplies on Ethernet as devices of a \
Tango control system, one device of class PolvanePowerSupply per supply and many supplies \
per server: the current, voltages and temperatures as polled attributes with change and \
archive events, the setpoint with its ramp and limits, the status word and fault, and the \
supply's commands and parameter cells as Tango commands. State and Status follow the supply, \
and a supply that goes away is reconnected with backoff."
            "It runs from a facility's Tango database, started by the Starter, or on a Tango \
file database for trying; an example file database for two simulated supplies is included."
        MANPAGES ${CMAKE_CURRENT_SOURCE_DIR}/docs/man/polvane-tango.1)
endif()

include(CPack)
