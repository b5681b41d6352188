# Every target of ours links this; CI turns warnings into errors.
add_library(quindarel_warnings INTERFACE)
target_compile_options(quindarel_warnings INTERFACE -Wall -Wextra -Wpedantic)
if(DEFINED ENV{CI})
  target_compile_options(quindarel_warnings INTERFACE -Werror)
endif()
