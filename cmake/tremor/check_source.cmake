# Runs the checks of tremor_checks.cmake on a Tremor source by hand, as
# configuring runs them, and prints the records a fork needs:
#   cmake -DTREMOR_SOURCE_DIR=DIR [-DCHECK=patches] [-DPRINT=FILE.c:FUNCTION,...]
#         -P cmake/tremor/check_source.cmake
# Prints the patch series' line, each patch that changes a file we compile,
# and each forked function that is not the text its record names, and ends
# with status 1 when there is one. CHECK=patches leaves the forks out. With
# PRINT, prints the "// forked:" line of each function named instead (for a
# new fork, or a fork brought up to date after a rebase).
cmake_minimum_required(VERSION 3.16)
include(${CMAKE_CURRENT_LIST_DIR}/tremor_files.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/tremor_checks.cmake)
if(NOT TREMOR_SOURCE_DIR)
  message(FATAL_ERROR "TREMOR_SOURCE_DIR must name an unpacked Tremor source")
endif()
if(PRINT)
  string(REPLACE "," ";" wanted "${PRINT}")
  foreach(w IN LISTS wanted)
    string(REPLACE ":" ";" parts "${w}")
    list(GET parts 0 upstream)
    list(GET parts 1 function)
    tremor_function_digest(${TREMOR_SOURCE_DIR}/${upstream} ${function} digest)
    message("// forked: ${upstream} ${function} ${digest}")
  endforeach()
  return()
endif()
tremor_files(compiled)
tremor_patch_report(${TREMOR_SOURCE_DIR} "${compiled}" line touching)
message("patch series: ${line}")
foreach(t IN LISTS touching)
  message("patch changes a compiled file: ${t}")
endforeach()
if(CHECK STREQUAL "patches")
  return()
endif()
file(GLOB ours ${CMAKE_CURRENT_LIST_DIR}/../../src/tremor/*.c)
tremor_check_forks(${TREMOR_SOURCE_DIR} "${ours}" problems checked)
foreach(p IN LISTS problems)
  message("forked function: ${p}")
endforeach()
message("forked functions checked: ${checked}")
if(problems)
  message(FATAL_ERROR "forked functions differ from the source")
endif()
