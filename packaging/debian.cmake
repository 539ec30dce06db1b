# SPDX-License-Identifier: MIT
# Helpers for the Debian packages: text wrapping, the Debian changelog made from CHANGELOG.md,
# and vp_deb_component(), which turns one install component into one binary package.

set(VP_DEB_DIR ${CMAKE_CURRENT_LIST_DIR})

# Wraps text at width columns: the first line starts with first, the others with next.
# Whitespace runs, line ends included, count as one space.
function(vp_wrap text width first next out)
    string(ASCII 1 semicolon)
    string(REPLACE ";" "${semicolon}" text "${text}")
    string(REGEX MATCHALL "[^ \t\r\n]+" words "${text}")
    set(result "")
    set(line "${first}")
    set(empty TRUE)
    foreach(word IN LISTS words)
        string(LENGTH "${line} ${word}" length)
        if(empty)
            string(APPEND line "${word}")
            set(empty FALSE)
        elseif(length GREATER width)
            string(APPEND result "${line}\n")
            set(line "${next}${word}")
        else()
            string(APPEND line " ${word}")
        endif()
    endforeach()
    string(APPEND result "${line}")
    string(REPLACE "${semicolon}" ";" result "${result}")
    set(${out} "${result}" PARENT_SCOPE)
endfunction()

# The RFC 5322 date Debian changelogs carry, for a day given as YYYY MM DD (midnight, UTC).
function(vp_changelog_date year month day out)
    set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
    math(EXPR index "${month} - 1")
    list(GET offsets ${index} offset)
    set(y ${year})
    if(month LESS 3)
        math(EXPR y "${y} - 1")
    endif()
    # Sakamoto's rule: 0 is Sunday.
    math(EXPR weekday "(${y} + ${y} / 4 - ${y} / 100 + ${y} / 400 + ${offset} + ${day}) % 7")
    set(days Sun Mon Tue Wed Thu Fri Sat)
    set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
    list(GET days ${weekday} dayName)
    list(GET months ${index} monthName)
    set(${out} "${dayName}, ${day} ${monthName} ${year} 00:00:00 +0000" PARENT_SCOPE)
endfunction()

# Writes a Debian-format changelog for package from the releases in CHANGELOG.md: one entry
# per "## VERSION - YYYY-MM-DD" heading, one "*" item per "-" item, with the given Debian
# revision and the vendor as the one who made each entry.
function(vp_debian_changelog package markdown revision out_file)
    file(STRINGS ${markdown} lines)
    set(entries "")
    set(item "")
    set(version "")
    set(body "")
    set(date "")
    # A trailing heading flushes the last entry; its version stays empty.
    list(APPEND lines "## end - 0000-00-00")
    foreach(line IN LISTS lines)
        if(line MATCHES "^## ")
            if(NOT item STREQUAL "")
                vp_wrap("${item}" 80 "  * " "    " wrapped)
                string(APPEND body "${wrapped}\n")
                set(item "")
            endif()
            if(NOT version STREQUAL "")
                string(APPEND entries "${package} (${version}-${revision}) unstable; "
                    "urgency=medium\n\n${body}\n -- ${VP_VENDOR_CONTACT}  ${date}\n\n")
            endif()
            set(body "")
            if(line MATCHES "^## ([0-9][0-9.]*) - ([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
                set(version ${CMAKE_MATCH_1})
                math(EXPR month "${CMAKE_MATCH_3}")
                math(EXPR day "${CMAKE_MATCH_4}")
                vp_changelog_date(${CMAKE_MATCH_2} ${month} ${day} date)
            elseif(NOT line STREQUAL "## end - 0000-00-00")
                message(FATAL_ERROR "${markdown}: a release heading is '## VERSION - YYYY-MM-DD', "
                    "not '${line}'")
            endif()
        elseif(line MATCHES "^- (.*)$")
            if(NOT item STREQUAL "")
                vp_wrap("${item}" 80 "  * " "    " wrapped)
                string(APPEND body "${wrapped}\n")
            endif()
            set(item "${CMAKE_MATCH_1}")
        elseif(line MATCHES "^  +(.*)$" AND NOT item STREQUAL "")
            string(APPEND item " ${CMAKE_MATCH_1}")
        endif()
    endforeach()
    string(REPLACE "`" "" entries "${entries}")
    string(REGEX REPLACE "\n\n$" "\n" entries "${entries}")
    file(WRITE ${out_file} "${entries}")
endfunction()

# Compresses source into output.gz in the build tree, reproducibly (no name, no time stamp),
# as Debian wants documentation and manual pages. Returns the compressed file's path.
function(vp_gzip source output out)
    get_filename_component(folder ${output} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    add_custom_command(OUTPUT ${output}.gz
        COMMAND gzip -9n -c ${source} > ${output}.gz
        DEPENDS ${source} VERBATIM)
    set(${out} ${output}.gz PARENT_SCOPE)
endfunction()

# Makes the install component NAME one Debian binary package of the same name:
#   SUMMARY       the description's first line
#   DESCRIPTION   the long description's paragraphs, each one string; wrapped here
#   DEPENDS, SUGGESTS, SECTION   the control fields (Depends adds to what dpkg-shlibdeps finds)
#   MANPAGES      roff sources, installed compressed in share/man/man1
#   COPYRIGHT     a DEP-5 template (packaging/copyright.in by default)
# Each package also gets /usr/share/doc/NAME/{copyright,changelog.gz,changelog.Debian.gz}
# and, when packaging/NAME.lintian-overrides exists, its lintian overrides.
function(vp_deb_component name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "SUMMARY;SECTION;COPYRIGHT"
        "DESCRIPTION;DEPENDS;SUGGESTS;MANPAGES")
    string(TOUPPER ${name} upper)
    set(stage ${CMAKE_CURRENT_BINARY_DIR}/packaging/${name})
    set(doc ${CMAKE_INSTALL_DATADIR}/doc/${name})

    set(description "${arg_SUMMARY}")
    set(first TRUE)
    foreach(paragraph IN LISTS arg_DESCRIPTION)
        if(NOT first)
            string(APPEND description "\n")
        endif()
        set(first FALSE)
        # CPack puts one space before each line, and a line stays under 80 columns.
        vp_wrap("${paragraph}" 78 "" "" wrapped)
        string(APPEND description "\n${wrapped}")
    endforeach()
    set(CPACK_DEBIAN_${upper}_DESCRIPTION "${description}" PARENT_SCOPE)
    set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${name} PARENT_SCOPE)
    set(CPACK_DEBIAN_${upper}_FILE_NAME DEB-DEFAULT PARENT_SCOPE)
    if(arg_SECTION)
        set(CPACK_DEBIAN_${upper}_PACKAGE_SECTION ${arg_SECTION} PARENT_SCOPE)
    endif()
    list(JOIN arg_DEPENDS ", " depends)
    list(JOIN arg_SUGGESTS ", " suggests)
    set(CPACK_DEBIAN_${upper}_PACKAGE_DEPENDS "${depends}" PARENT_SCOPE)
    set(CPACK_DEBIAN_${upper}_PACKAGE_SUGGESTS "${suggests}" PARENT_SCOPE)

    if(NOT arg_COPYRIGHT)
        set(arg_COPYRIGHT ${VP_DEB_DIR}/copyright.in)
    endif()
    configure_file(${arg_COPYRIGHT} ${stage}/copyright @ONLY)
    vp_debian_changelog(${name} ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${VP_DEBIAN_REVISION}
        ${stage}/changelog.Debian)
    vp_gzip(${PROJECT_SOURCE_DIR}/CHANGELOG.md ${stage}/changelog changelog)
    vp_gzip(${stage}/changelog.Debian ${stage}/changelog.Debian changelog_debian)
    set(generated ${changelog} ${changelog_debian})
    install(FILES ${stage}/copyright ${changelog} ${changelog_debian}
        DESTINATION ${doc} COMPONENT ${name})

    foreach(page IN LISTS arg_MANPAGES)
        get_filename_component(page_name ${page} NAME)
        vp_gzip(${page} ${stage}/man/${page_name} compressed)
        list(APPEND generated ${compressed})
        install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${name})
    endforeach()

    if(EXISTS ${VP_DEB_DIR}/${name}.lintian-overrides)
        install(FILES ${VP_DEB_DIR}/${name}.lintian-overrides
            DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${name}
            COMPONENT ${name})
    endif()

    add_custom_target(${name}-package-docs ALL DEPENDS ${generated})
    set(CPACK_COMPONENTS_ALL ${CPACK_COMPONENTS_ALL} ${name} PARENT_SCOPE)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
        ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${arg_COPYRIGHT})
endfunction()
