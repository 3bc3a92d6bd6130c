#include <string>
#include <vector>

#include "app/startup.h"

int main(int argc, char** argv) {
  cinderhold::app::assemble_and_run(std::vector<std::string>(argv, argv + argc));
}
