# The Windows installer (a native Windows build with Qt): `cmake --install build --prefix STAGE`
# leaves the program in STAGE with everything it loads, windeployqt adding the Qt libraries and
# plugins; `cmake --build build --target zarn_installer` then compiles packaging/windows/zarn_vpn.nsi
# over STAGE into ZarnVPN-Setup.exe. The core comes from a folder holding the checked download
# (tools/download_singbox_windows.ps1 -Dest DIR): -DZARN_CORE_DIR=DIR; the installer requires it.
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

# windeployqt puts the Qt libraries, the platform and style plugins and the compiler's runtime
# beside the installed program. Translations come from the application's own catalogue.
get_target_property(zarn_qmake Qt6::qmake IMPORTED_LOCATION)
get_filename_component(zarn_qt_bin "${zarn_qmake}" DIRECTORY)
find_program(WINDEPLOYQT windeployqt HINTS "${zarn_qt_bin}" REQUIRED)
install(CODE "
    execute_process(
        COMMAND \"${WINDEPLOYQT}\" --release --no-translations --no-system-d3d-compiler --no-opengl-sw
                --dir \"\${CMAKE_INSTALL_PREFIX}\" \"\${CMAKE_INSTALL_PREFIX}/zarn_vpn.exe\"
        RESULT_VARIABLE zarn_deploy_result)
    if(NOT zarn_deploy_result EQUAL 0)
        message(FATAL_ERROR \"windeployqt failed (\${zarn_deploy_result})\")
    endif()
")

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
