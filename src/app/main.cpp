#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "app/startup.h"
#include "shell/start_environment.h"

#ifndef _WIN32
extern char** environ;
#endif

int main(int argc, char** argv) {
  // First, before anything sets a variable of its own.
  cinderhold::shell::Environment start_environment =
      cinderhold::shell::capture_start_environment(environ);
  cinderhold::app::assemble_and_run(std::vector<std::string>(argv, argv + argc),
                                    std::move(start_environment));
}
