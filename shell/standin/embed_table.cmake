# Writes a C++ file defining assets::embedded() over the files given in FILES
# (paths relative to ROOT), each compressed with the brotli tool (window 22).
set(entries "")
set(arrays "")
set(i 0)
foreach(rel ${FILES})
  set(tmp ${OUT}.${i}.br)
  execute_process(COMMAND ${BROTLI} -f -q 11 -w 22 -o ${tmp} ${ROOT}/${rel} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "brotli failed on ${rel}")
  endif()
  file(SIZE ${ROOT}/${rel} plain)
  file(READ ${tmp} hex HEX)
  file(REMOVE ${tmp})
  string(LENGTH "${hex}" n)
  math(EXPR size "${n} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," body "${hex}")
  string(APPEND arrays "const char f${i}[] = {${body}};\n")
  string(APPEND entries "    {\"/${rel}\", std::string_view(f${i}, ${size}), ${plain}},\n")
  math(EXPR i "${i} + 1")
endforeach()
file(WRITE ${OUT} "// Generated: the placeholder page of a build without the front end.
#include \"context/embedded_assets.hpp\"
namespace assets {
namespace {
${arrays}
const EmbeddedFile kFiles[] = {
${entries}};
}  // namespace
const EmbeddedAssets& embedded() {
  static const EmbeddedAssets table{kFiles, {}};
  return table;
}
}  // namespace assets
")
