# cmake -DINPUT=script -DOUTPUT=header -P EmbedScript.cmake
# Writes the script's text as one raw string literal, kBuiltInMailScript.
file(READ "${INPUT}" content)
set(delimiter "mailscript")  # at most 16 characters
string(FIND "${content}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the raw string delimiter )${delimiter}\"; choose another one")
endif()
file(WRITE "${OUTPUT}.tmp"
  "// Made from ${INPUT} at build time; do not edit.\n"
  "#pragma once\n\n"
  "namespace strovik {\n\n"
  "inline constexpr char kBuiltInMailScript[] = R\"${delimiter}(${content})${delimiter}\";\n\n"
  "}  // namespace strovik\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
