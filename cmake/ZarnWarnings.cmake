# Warnings for the project's own targets (not for third-party headers).
add_library(zarn_warnings INTERFACE)
target_compile_options(zarn_warnings INTERFACE -Wall -Wextra -Wpedantic)
if(ZARN_WERROR)
    target_compile_options(zarn_warnings INTERFACE -Werror)
endif()
