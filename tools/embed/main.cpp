// ch-embed --output FILE --root DIR --function NAME KEY...
// Reads DIR + KEY for each key (an absolute path such as /index.html) and writes the C++ source of
// the asset table to FILE. The global script hashes follow the order of the keys.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "embed/generator.h"

namespace {

int usage() {
  std::cerr << "usage: ch-embed --output FILE --root DIR --function NAME KEY...\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string output, root, function;
  std::vector<std::string> keys;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if ((argument == "--output" || argument == "--root" || argument == "--function") &&
        i + 1 < argc) {
      std::string& target = argument == "--output" ? output
                            : argument == "--root" ? root
                                                   : function;
      target = argv[++i];
    } else if (argument.starts_with("/")) {
      keys.push_back(argument);
    } else {
      return usage();
    }
  }
  if (output.empty() || root.empty() || function.empty() || keys.empty()) return usage();

  std::vector<cinderhold::embed::SourceFile> files;
  for (const std::string& key : keys) {
    const std::string path = root + key;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::cerr << "ch-embed: missing front-end file " << path << "\n";
      return 1;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    files.push_back({key, bytes.str()});
  }

  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out << cinderhold::embed::generate_source(files, function);
  out.close();
  if (!out) {
    std::cerr << "ch-embed: cannot write " << output << "\n";
    return 1;
  }
  return 0;
}
