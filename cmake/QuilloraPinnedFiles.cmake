# quillora_check_pinned_files(SUMS DIR WHAT HINT OUT_FILES): the files that
# the sha256sum-style list SUMS names must lie in DIR with exactly the sums
# recorded; configuring stops otherwise, saying WHAT is missing or rejected
# and then HINT (what to do). A later change to a file configures again, and
# so is checked again. OUT_FILES receives the files' paths.
function(quillora_check_pinned_files sums dir what hint out_files)
  get_filename_component(_sums_name "${sums}" NAME)
  set(_files)
  file(STRINGS "${sums}" _lines REGEX "^[0-9a-f]+  ")
  foreach(_line IN LISTS _lines)
    string(REGEX MATCH "^([0-9a-f]+)  (.+)$" _ "${_line}")
    set(_want "${CMAKE_MATCH_1}")
    set(_file "${dir}/${CMAKE_MATCH_2}")
    if(NOT EXISTS "${_file}")
      message(FATAL_ERROR "${what} missing: ${_file} does not exist. ${hint}")
    endif()
    file(SHA256 "${_file}" _got)
    if(NOT _got STREQUAL _want)
      message(FATAL_ERROR "${what} rejected: ${_file} has sha256 ${_got}, but cmake/${_sums_name} records ${_want}. ${hint}")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_file}")
    list(APPEND _files "${_file}")
  endforeach()
  set(${out_files} "${_files}" PARENT_SCOPE)
endfunction()
