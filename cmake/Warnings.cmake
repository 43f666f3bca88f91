# The warnings for the project's own code, set here once: every target of the
# project links songrove_warnings. SONGROVE_WERROR turns them into errors.
add_library(songrove_warnings INTERFACE)
target_compile_options(songrove_warnings INTERFACE -Wall -Wextra -Wpedantic)
