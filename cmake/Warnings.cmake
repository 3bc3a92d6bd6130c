add_compile_options(-Wall -Wextra)
# Warnings stop the build only where asked: the Makefile's development and CI builds turn this on;
# a packager's plain build (any compiler, any optimisation level) does not.
option(CINDERHOLD_WERROR "Treat compiler warnings as errors" OFF)
if(CINDERHOLD_WERROR)
  add_compile_options(-Werror)
endif()
