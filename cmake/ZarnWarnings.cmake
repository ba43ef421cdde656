# Warnings for the project's own targets (not for third-party headers).
add_library(zarn_warnings INTERFACE)
target_compile_options(zarn_warnings INTERFACE -Wall -Wextra -Wpedantic)
if(ZARN_WERROR)
    target_compile_options(zarn_warnings INTERFACE -Werror)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # GCC 12 warns about overlapping copies inside std::string when it inlines at -O2 and above
    # (its bug 105329): a false alarm in the standard library, not in our code.
    target_compile_options(zarn_warnings INTERFACE $<$<NOT:$<CONFIG:Debug>>:-Wno-restrict>)
endif()
if(CMAKE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # A unity file includes the sources, so GCC takes a type of a source's unnamed namespace used in a
    # coroutine's frame or a test fixture's base for one declared in a header: a false alarm there.
    target_compile_options(zarn_warnings INTERFACE -Wno-subobject-linkage)
endif()
