# Turns one file into a C++ source holding its bytes: cmake -DIN=file -DOUT=source -P embed_file.cmake
file(READ "${IN}" _hex HEX)
string(LENGTH "${_hex}" _len)
math(EXPR _size "${_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n" _bytes "${_bytes}")
file(WRITE "${OUT}.tmp"
  "// Generated from ${IN}; do not edit.\n"
  "#include <cstddef>\n\n"
  "namespace qlr::embed::detail {\n"
  "extern const unsigned char kPlayerPage[] = {\n${_bytes}0x00};\n"
  "extern const std::size_t kPlayerPageSize = ${_size};\n"
  "}  // namespace qlr::embed::detail\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
