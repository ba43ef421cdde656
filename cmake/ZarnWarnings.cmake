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
