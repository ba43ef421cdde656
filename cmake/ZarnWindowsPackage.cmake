# The Windows installer: `cmake --install build --prefix STAGE` leaves the program in STAGE with
# everything it loads (the rules below lay out what windeployqt would: the Qt and QCoro libraries,
# the plug-ins the program loads, the compiler's runtime, the fonts); `cmake --build build --target
# zarn_installer` then compiles packaging/windows/zarn_vpn.nsi over STAGE into ZarnVPN-Setup.exe.
# The core comes from a folder holding the checked download (tools/download_singbox_windows.ps1
# -Dest DIR): -DZARN_CORE_DIR=DIR; the installer requires it.
set(ZARN_CORE_DIR "" CACHE PATH "Folder holding the checked sing-box.exe (and geoip-cn.srs, geosite-cn.srs)")
set(ZARN_STAGE_DIR "${PROJECT_BINARY_DIR}/stage" CACHE PATH "Where zarn_installer expects the installed program")

install(TARGETS zarn_vpn zarn_app RUNTIME DESTINATION . LIBRARY DESTINATION .)
file(GLOB zarn_packaged_fonts "${PROJECT_SOURCE_DIR}/third_party/fonts/*")
if(zarn_packaged_fonts)
    install(FILES ${zarn_packaged_fonts} DESTINATION fonts)
endif()
if(ZARN_CORE_DIR)
    install(PROGRAMS "${ZARN_CORE_DIR}/sing-box.exe" DESTINATION .)
    foreach(rule_set geoip-cn.srs geosite-cn.srs)
        if(EXISTS "${ZARN_CORE_DIR}/${rule_set}")
            install(FILES "${ZARN_CORE_DIR}/${rule_set}" DESTINATION .)
        endif()
    endforeach()
endif()

# What the program loads, beside it. Plug-ins come only from the program's own folder (see
# host/qt_plugin_guard), in Qt's folder names: the window system, HTTPS through Schannel, the tray
# icon's .ico. Fusion is built into Qt; translations come from the application's own catalogue.
install(FILES
    $<TARGET_FILE:Qt6::Core> $<TARGET_FILE:Qt6::Gui> $<TARGET_FILE:Qt6::Widgets> $<TARGET_FILE:Qt6::Network>
    $<TARGET_FILE:QCoro6::Core> $<TARGET_FILE:QCoro6::Network>
    DESTINATION .)
foreach(plugin_folder IN ITEMS "QWindowsIntegrationPlugin;platforms" "QSchannelBackendPlugin;tls"
                               "QICOPlugin;imageformats")
    list(GET plugin_folder 0 plugin)
    list(GET plugin_folder 1 folder)
    install(FILES $<TARGET_FILE:Qt6::${plugin}> DESTINATION ${folder})
endforeach()
# The compiler's runtime the program and the libraries share (the Qt build lays stripped copies
# beside Qt's libraries).
get_target_property(zarn_qt_core_dll Qt6::Core IMPORTED_LOCATION_RELEASE)
if(NOT zarn_qt_core_dll)
    get_target_property(zarn_qt_core_dll Qt6::Core IMPORTED_LOCATION)
endif()
get_filename_component(zarn_qt_bin "${zarn_qt_core_dll}" DIRECTORY)
foreach(runtime IN ITEMS libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    if(NOT EXISTS "${zarn_qt_bin}/${runtime}")
        message(FATAL_ERROR "${runtime} is not beside the Qt libraries in ${zarn_qt_bin}")
    endif()
    install(FILES "${zarn_qt_bin}/${runtime}" DESTINATION .)
endforeach()
# The interface's typeface and its icon glyphs, which Linux takes from the system's font packages
# (fonts-manrope, fonts-material-design-icons-iconfont), ship in the fonts folder here. Chinese
# texts use the system's own CJK fonts (Microsoft YaHei).
set(ZARN_WINDOWS_FONT_FILES "" CACHE STRING "Font files the Windows program ships in its fonts folder")
if(NOT ZARN_WINDOWS_FONT_FILES)
    file(GLOB ZARN_WINDOWS_FONT_FILES /usr/share/fonts/truetype/manrope/Manrope-*.ttf
                                      /usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf)
endif()
if(ZARN_WINDOWS_FONT_FILES)
    install(FILES ${ZARN_WINDOWS_FONT_FILES} DESTINATION fonts)
endif()

find_program(MAKENSIS makensis)
if(MAKENSIS)
    add_custom_target(zarn_installer
        COMMAND "${CMAKE_COMMAND}" "-DSTAGE=${ZARN_STAGE_DIR}" "-DOUT=${PROJECT_BINARY_DIR}/installed-files.nsh"
                -P "${PROJECT_SOURCE_DIR}/packaging/windows/list_installed_files.cmake"
        COMMAND "${MAKENSIS}" -V2 "-DSTAGE=${ZARN_STAGE_DIR}" "-DFILELIST=${PROJECT_BINARY_DIR}/installed-files.nsh"
                "-DVERSION=${ZARN_VERSION}"
                "-DBUILD=${ZARN_BUILD_NUMBER}" "-DOUTFILE=${PROJECT_BINARY_DIR}/ZarnVPN-Setup.exe"
                "${PROJECT_SOURCE_DIR}/packaging/windows/zarn_vpn.nsi"
        COMMENT "Compiling the installer over ${ZARN_STAGE_DIR}"
        VERBATIM)
endif()
