# Writes OUTPUT, a C++ source holding the concatenation of the PEM files in SOURCES as bytes.
set(hex "")
foreach(source IN LISTS SOURCES)
  file(READ ${source} content HEX)
  # PEM files are concatenated line by line: keep a line feed between two of them.
  string(APPEND hex "${content}0a")
endforeach()
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Break the array into lines of 32 bytes.
string(REPEAT "0x[0-9a-f][0-9a-f]," 32 line_of_bytes)
string(REGEX REPLACE "(${line_of_bytes})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT}.tmp
  "// Generated at build time from the trusted root certificate files; do not edit.\n"
  "#include <cstddef>\n"
  "namespace cinderhold::launch::detail {\n"
  "extern const unsigned char kBuiltInRoots[] = {\n${bytes}\n};\n"
  "extern const std::size_t kBuiltInRootsSize = ${size};\n"
  "}  // namespace cinderhold::launch::detail\n")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
