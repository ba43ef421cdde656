# The windows-gui preset's toolchain: the whole program cross-built for Windows with MinGW against
# the Windows Qt and the libraries that scripts/windows-qt.sh builds into its cache (QCoro, the
# cpp-httplib header). That script writes
# windows-gui.cmake in the cache, naming both; this file reads it and hands over to Qt's own
# toolchain file (which loads the MinGW one the Qt build was made with: shared libraries, not
# -static, so that the program and Qt share one C++ runtime).
if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(zarn_qt_cache "$ENV{XDG_CACHE_HOME}/zarn/qt6-mingw")
else()
    set(zarn_qt_cache "$ENV{HOME}/.cache/zarn/qt6-mingw")
endif()
set(ZARN_WINDOWS_GUI_POINTER "${zarn_qt_cache}/windows-gui.cmake" CACHE FILEPATH
    "The file scripts/windows-qt.sh writes, naming the Windows Qt and its libraries")
if(NOT EXISTS "${ZARN_WINDOWS_GUI_POINTER}")
    message(FATAL_ERROR "No Windows Qt in ${zarn_qt_cache}: run scripts/windows-qt.sh first (about an hour the first time).")
endif()
include("${ZARN_WINDOWS_GUI_POINTER}")
include("${ZARN_WINDOWS_QT_PREFIX}/lib/cmake/Qt6/qt.toolchain.cmake")
list(APPEND CMAKE_PREFIX_PATH "${ZARN_WINDOWS_LIBS_PREFIX}")
list(APPEND CMAKE_FIND_ROOT_PATH "${ZARN_WINDOWS_LIBS_PREFIX}")
