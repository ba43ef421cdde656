# Installation layout and the Debian package (`cpack -G DEB` in the build folder).
#
# The program finds its core, rule sets and fonts beside its own file, so everything it runs with
# lives in one private folder, /usr/lib/zarn-vpn; /usr/bin/zarn_vpn and /usr/bin/zarn (the command
# line) are links into it. The package takes every install() rule of the project, so helpers
# installed elsewhere come along.
#
# The proxy core is packaged only from a folder holding a checked copy (tools/fetch-sing-box.sh
# --dest DIR): -DZARN_CORE_DIR=DIR. The stand-in core of the tests is never packaged; without a core
# a connect reports the missing core.
set(ZARN_CORE_DIR "" CACHE PATH "Folder holding a checked sing-box (and geoip-cn.srs, geosite-cn.srs) to package")

set(ZARN_PRIVATE_DIR "${ZARN_INSTALL_PROGRAM_DIR}")
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set_target_properties(zarn_vpn PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS zarn_vpn RUNTIME DESTINATION "${ZARN_PRIVATE_DIR}")
# The command line beside the program it talks to.
install(TARGETS zarn RUNTIME DESTINATION "${ZARN_PRIVATE_DIR}")
install(TARGETS zarn_app LIBRARY DESTINATION "${ZARN_PRIVATE_DIR}" NAMELINK_SKIP)

file(GLOB zarn_packaged_fonts "${PROJECT_SOURCE_DIR}/third_party/fonts/*")
if(zarn_packaged_fonts)
    install(FILES ${zarn_packaged_fonts} DESTINATION "${ZARN_PRIVATE_DIR}/fonts")
endif()

if(ZARN_CORE_DIR)
    if(NOT EXISTS "${ZARN_CORE_DIR}/sing-box")
        message(FATAL_ERROR "ZARN_CORE_DIR=${ZARN_CORE_DIR} holds no sing-box (fetch it with tools/fetch-sing-box.sh --dest DIR)")
    endif()
    install(PROGRAMS "${ZARN_CORE_DIR}/sing-box" DESTINATION "${ZARN_PRIVATE_DIR}")
    foreach(rule_set geoip-cn.srs geosite-cn.srs)
        if(EXISTS "${ZARN_CORE_DIR}/${rule_set}")
            install(FILES "${ZARN_CORE_DIR}/${rule_set}" DESTINATION "${ZARN_PRIVATE_DIR}")
        endif()
    endforeach()
endif()

# The command on the path: a relative link, so the package can be unpacked anywhere.
set(zarn_stage "${PROJECT_BINARY_DIR}/packaging")
file(MAKE_DIRECTORY "${zarn_stage}")
foreach(command zarn_vpn zarn)
    file(CREATE_LINK "../${ZARN_PRIVATE_DIR}/${command}" "${zarn_stage}/${command}" SYMBOLIC)
    install(FILES "${zarn_stage}/${command}" DESTINATION bin)
endforeach()

# Desktop integration: the launcher entry, AppStream data and the icon at the usual sizes, drawn
# at build time by the same script that draws the Windows icon.
set(zarn_linux "${PROJECT_SOURCE_DIR}/packaging/linux")
install(FILES "${zarn_linux}/com.zarnvpn.ZarnVPN.desktop" DESTINATION share/applications)
configure_file("${zarn_linux}/com.zarnvpn.ZarnVPN.metainfo.xml" "${zarn_stage}/com.zarnvpn.ZarnVPN.metainfo.xml" @ONLY)
install(FILES "${zarn_stage}/com.zarnvpn.ZarnVPN.metainfo.xml" DESTINATION share/metainfo)

set(zarn_icons)
foreach(size 16 24 32 48 64 128 256)
    set(icon "${zarn_stage}/icons/${size}/zarn-vpn.png")
    add_custom_command(OUTPUT "${icon}"
        COMMAND "${CMAKE_COMMAND}" -E make_directory "${zarn_stage}/icons/${size}"
        COMMAND Python3::Interpreter "${PROJECT_SOURCE_DIR}/scripts/make-icon.py" --png ${size} "${icon}"
        DEPENDS "${PROJECT_SOURCE_DIR}/scripts/make-icon.py"
        VERBATIM)
    list(APPEND zarn_icons "${icon}")
    install(FILES "${icon}" DESTINATION "share/icons/hicolor/${size}x${size}/apps")
endforeach()
add_custom_target(zarn_icons ALL DEPENDS ${zarn_icons})

# Debian's own documents: the copyright file and a compressed changelog.
configure_file("${zarn_linux}/changelog" "${zarn_stage}/changelog.Debian" @ONLY)
add_custom_command(OUTPUT "${zarn_stage}/changelog.Debian.gz"
    COMMAND gzip -n -9 -f -k "${zarn_stage}/changelog.Debian"
    DEPENDS "${zarn_stage}/changelog.Debian"
    VERBATIM)
add_custom_target(zarn_changelog ALL DEPENDS "${zarn_stage}/changelog.Debian.gz")
install(FILES "${zarn_linux}/copyright" "${zarn_stage}/changelog.Debian.gz" DESTINATION share/doc/zarn-vpn)

set(CPACK_PACKAGE_NAME "zarn-vpn")
set(CPACK_PACKAGE_VENDOR "Zarn VPN")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop client for the Zarn VPN service")
set(CPACK_PACKAGE_DESCRIPTION "Sign in, pick a location or let the client choose the fastest one,
and connect: the client brings up a system-wide tunnel through one of the
service's relays, run by the sing-box proxy core, and shows its phase,
duration, traffic and latency.")
set(CPACK_PACKAGE_CONTACT "Zarn VPN <support@zarnvpn.com>")
# The prefix the program compiles in for its autostart entry (see the top CMakeLists.txt).
set(CPACK_PACKAGING_INSTALL_PREFIX "${ZARN_PACKAGE_PREFIX}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://zarnvpn.com")
# Libraries from what the binaries link (dpkg-shlibdeps); fonts, the Qt platform plugin and the
# ping utility are used at run time without being linked.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qt6-qpa-plugins, fonts-manrope, fonts-material-design-icons-iconfont, fonts-noto-cjk, iputils-ping")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n, pkexec")
set(CPACK_GENERATOR "DEB")
include(CPack)
