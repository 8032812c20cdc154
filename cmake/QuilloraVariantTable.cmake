# The built-in variant table, 内置字表对照.txt, and its licence,
# 内置字表对照-许可协议.txt: made at build time by scripts/gen_variant_table.py
# from the character dictionaries of the npm package opencc, which
# scripts/install_deps.sh fetches into build/deps/opencc-1.3.1 and both it
# and this file check against cmake/opencc.sha256. Nothing of it is
# committed.
#
#   QUILLORA_VARIANT_TABLE          the table made in the build folder
#   QUILLORA_VARIANT_TABLE_LICENSE  its licence, beside it
#   variant_table                   the target that makes both
#   quillora_ship_variant_table(T)  copies both beside executable T when T is built
#
# Include from the top-level CMakeLists.txt, so that every folder sees the
# variables.

set(QUILLORA_OPENCC_VERSION 1.3.1)
set(_quillora_opencc_default_dir "${PROJECT_SOURCE_DIR}/build/deps/opencc-${QUILLORA_OPENCC_VERSION}")
if(DEFINED ENV{QUILLORA_OPENCC_DIR})
  set(_quillora_opencc_default_dir "$ENV{QUILLORA_OPENCC_DIR}")
endif()
set(QUILLORA_OPENCC_DIR "${_quillora_opencc_default_dir}" CACHE PATH
  "Folder holding the pinned OpenCC dictionaries and LICENSE (cmake/opencc.sha256); scripts/install_deps.sh fills it")

include(QuilloraPinnedFiles)
quillora_check_pinned_files("${CMAKE_CURRENT_LIST_DIR}/opencc.sha256" "${QUILLORA_OPENCC_DIR}" "OpenCC dictionary"
  "Run scripts/install_deps.sh to fetch opencc@${QUILLORA_OPENCC_VERSION} (delete the folder first if its files are wrong), or point -DQUILLORA_OPENCC_DIR at a folder holding the files that cmake/opencc.sha256 records."
  _quillora_opencc_files)

find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(QUILLORA_VARIANT_TABLE "${CMAKE_BINARY_DIR}/variant_table/内置字表对照.txt")
set(QUILLORA_VARIANT_TABLE_LICENSE "${CMAKE_BINARY_DIR}/variant_table/内置字表对照-许可协议.txt")
add_custom_command(
  OUTPUT "${QUILLORA_VARIANT_TABLE}" "${QUILLORA_VARIANT_TABLE_LICENSE}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/variant_table"
  COMMAND Python3::Interpreter "${PROJECT_SOURCE_DIR}/scripts/gen_variant_table.py"
          --dict-dir "${QUILLORA_OPENCC_DIR}" --version ${QUILLORA_OPENCC_VERSION}
          --license "${QUILLORA_OPENCC_DIR}/LICENSE"
          --out "${QUILLORA_VARIANT_TABLE}" --out-license "${QUILLORA_VARIANT_TABLE_LICENSE}"
  DEPENDS "${PROJECT_SOURCE_DIR}/scripts/gen_variant_table.py" ${_quillora_opencc_files}
  COMMENT "Writing the built-in variant table 内置字表对照.txt"
  VERBATIM)
add_custom_target(variant_table ALL DEPENDS "${QUILLORA_VARIANT_TABLE}" "${QUILLORA_VARIANT_TABLE_LICENSE}")

# Copies the table and its licence into the folder of executable `target`
# (its RUNTIME_OUTPUT_DIRECTORY, else its build folder) whenever the target
# is built.
function(quillora_ship_variant_table target)
  get_target_property(_dir ${target} RUNTIME_OUTPUT_DIRECTORY)
  if(NOT _dir)
    get_target_property(_dir ${target} BINARY_DIR)
  endif()
  set(_outs "${_dir}/内置字表对照.txt" "${_dir}/内置字表对照-许可协议.txt")
  add_custom_command(
    OUTPUT ${_outs}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different
            "${QUILLORA_VARIANT_TABLE}" "${QUILLORA_VARIANT_TABLE_LICENSE}" "${_dir}"
    DEPENDS "${QUILLORA_VARIANT_TABLE}" "${QUILLORA_VARIANT_TABLE_LICENSE}"
    VERBATIM)
  add_custom_target(${target}_variant_table DEPENDS ${_outs})
  add_dependencies(${target} ${target}_variant_table)
endfunction()
