# ostrel_embed_files(<target> NAMESPACE <ns> FILES <file>... [STRIP_FINAL_NEWLINE <basename>...])
#
# Turns files into a static library exposing
#   std::string_view <ns>::get(std::string_view basename)   (empty when unknown)
# so the executable carries them without looking for them on disk.
function(ostrel_embed_files target)
  cmake_parse_arguments(ARG "" "NAMESPACE" "FILES;STRIP_FINAL_NEWLINE" ${ARGN})
  set(out ${CMAKE_BINARY_DIR}/generated/${target}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DNS=${ARG_NAMESPACE}
            "-DFILES=${ARG_FILES}" "-DSTRIP=${ARG_STRIP_FINAL_NEWLINE}"
            -P ${CMAKE_SOURCE_DIR}/cmake/EmbedFilesScript.cmake
    DEPENDS ${ARG_FILES} ${CMAKE_SOURCE_DIR}/cmake/EmbedFilesScript.cmake
    VERBATIM)
  add_library(${target} STATIC ${out})
endfunction()
