# cmake -DINPUT=file -DOUTPUT=file.cpp -DNAME=Function -P EmbedFile.cmake
# Writes a C++ file whose function NAME() returns the bytes of INPUT, so that the page is part of
# the program and no file needs to be found at run time.
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT} by EmbedFile.cmake; do not edit.\n"
  "#include <string_view>\n\n"
  "namespace tavro::engine::web {\n"
  "namespace {\n"
  "const unsigned char kBytes[] = {\n${bytes}0x00};\n"
  "}  // namespace\n\n"
  "std::string_view ${NAME}() { return std::string_view(reinterpret_cast<const char*>(kBytes), sizeof kBytes - 1); }\n\n"
  "}  // namespace tavro::engine::web\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
