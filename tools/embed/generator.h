// Turns the front-end files into a C++ source that defines the asset table (see
// content/asset_table.h): each file's bytes, the global script hashes and each page's inline
// script hashes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cinderhold::embed {

struct SourceFile {
  std::string key;  // absolute path in the table, beginning with "/"
  std::string bytes;
};

// The global script hashes: one per file whose key ends in ".js", in the order of `files`.
std::vector<std::string> global_script_hashes(const std::vector<SourceFile>& files);

// The C++ source defining `const AssetTable& <function_name>()` in cinderhold::content.
std::string generate_source(const std::vector<SourceFile>& files, std::string_view function_name);

}  // namespace cinderhold::embed
