# The checks that let our Tremor be built on a fetched source and rebased
# onto a new one with confidence: every upstream function that a file of
# ours forks is still the text it was forked from, and Debian's patch series
# is known, with every patch that changes a file we compile named.

# The text of the definition of `name` in `file`: from the line that begins
# it (at the left margin, the name, its parameters and an opening brace, no
# ';' between) to the first closing brace at the left margin, as Tremor's
# files are laid out. Empty when the file defines no such function.
function(tremor_function_text file name out)
  file(READ ${file} text)
  set(text "\n${text}")
  string(REGEX MATCH "\n([A-Za-z_][^\n;{}]*[^A-Za-z0-9_\n])?${name}[ \t]*\\([^;{}]*\\{" head "${text}")
  set(${out} "" PARENT_SCOPE)
  if(NOT head)
    return()
  endif()
  string(FIND "${text}" "${head}" at)
  math(EXPR at "${at} + 1")
  string(SUBSTRING "${text}" ${at} -1 rest)
  string(FIND "${rest}" "\n}" end)
  if(end LESS 0)
    return()
  endif()
  math(EXPR end "${end} + 2")
  string(SUBSTRING "${rest}" 0 ${end} body)
  set(${out} "${body}" PARENT_SCOPE)
endfunction()

# The SHA-256 of that text, or "missing".
function(tremor_function_digest file name out)
  tremor_function_text(${file} ${name} text)
  if(text STREQUAL "")
    set(${out} missing PARENT_SCOPE)
  else()
    string(SHA256 digest "${text}")
    set(${out} ${digest} PARENT_SCOPE)
  endif()
endfunction()

# Each of our files records the upstream functions it forks, one line each:
#   // forked: FILE.c FUNCTION SHA256
# where SHA256 is the digest of FUNCTION's text in Tremor's FILE.c as it was
# forked. Sets `out` to one problem per function whose text is not that any
# more (changed or gone upstream), and `count` to the functions checked.
function(tremor_check_forks source_dir our_files out count)
  set(problems "")
  set(checked 0)
  foreach(f IN LISTS our_files)
    get_filename_component(ours ${f} NAME)
    file(STRINGS ${f} records REGEX "^// forked: ")
    foreach(line IN LISTS records)
      if(NOT line MATCHES "^// forked: ([a-z0-9_]+\\.c) ([A-Za-z0-9_]+) ([0-9a-f]+)$")
        message(FATAL_ERROR "${f}: the record '${line}' is not '// forked: FILE.c FUNCTION SHA256'")
      endif()
      set(upstream ${CMAKE_MATCH_1})
      set(function ${CMAKE_MATCH_2})
      set(recorded ${CMAKE_MATCH_3})
      math(EXPR checked "${checked} + 1")
      if(NOT EXISTS ${source_dir}/${upstream})
        list(APPEND problems "${function}: ${upstream} is gone from the source (forked in ${ours})")
        continue()
      endif()
      tremor_function_digest(${source_dir}/${upstream} ${function} digest)
      if(digest STREQUAL "missing")
        list(APPEND problems "${function}: no longer defined in ${upstream} (forked in ${ours})")
      elseif(NOT digest STREQUAL recorded)
        list(APPEND problems "${function} (${upstream}) changed upstream: ${ours} forks the text of digest ${recorded}, the source now has ${digest}")
      endif()
    endforeach()
  endforeach()
  set(${out} "${problems}" PARENT_SCOPE)
  set(${count} ${checked} PARENT_SCOPE)
endfunction()

# The files a patch changes, as dpkg-source names them: from each ---/+++
# header line, the path less its first component (patches apply with -p1),
# /dev/null left out.
function(tremor_patch_files patch out)
  file(STRINGS ${patch} heads REGEX "^(\\+\\+\\+|---) ")
  set(files "")
  foreach(h IN LISTS heads)
    string(REGEX REPLACE "^(\\+\\+\\+|---) ([^\t]*).*$" "\\2" path "${h}")
    string(STRIP "${path}" path)
    if(path STREQUAL "/dev/null" OR NOT path MATCHES "/")
      continue()
    endif()
    string(REGEX REPLACE "^[^/]*/+" "" path "${path}")
    list(APPEND files ${path})
  endforeach()
  list(REMOVE_DUPLICATES files)
  set(${out} "${files}" PARENT_SCOPE)
endfunction()

# What became of Debian's patch series in the unpacked source `dir`:
# `line` gets one line for the configure log, from the record that
# scripts/fetch-source.sh leaves beside its src/ folder (or, for a source
# unpacked by dpkg-source, from its .pc/applied-patches); `touching` gets
# "PATCH changes FILE, ..." for each applied patch that changes one of
# `compiled` (the files our build compiles or includes).
function(tremor_patch_report dir compiled line touching)
  get_filename_component(record ${dir}/../../patch-series.txt ABSOLUTE)
  set(applied "")
  if(EXISTS ${dir}/.pc/applied-patches)
    file(STRINGS ${dir}/.pc/applied-patches applied)
  endif()
  if(EXISTS ${record})
    file(STRINGS ${record} text LIMIT_COUNT 1)
  elseif(EXISTS ${dir}/.pc/applied-patches)
    list(LENGTH applied n)
    list(JOIN applied " " names)
    set(text "applied ${n}: ${names}")
  elseif(EXISTS ${dir}/debian/patches/series)
    set(text "not applied: ${dir} holds a series that nothing records as applied")
  else()
    set(text "unknown: nothing records whether ${dir} was patched")
  endif()
  set(found "")
  foreach(patch IN LISTS applied)
    if(NOT EXISTS ${dir}/debian/patches/${patch})
      continue()
    endif()
    tremor_patch_files(${dir}/debian/patches/${patch} files)
    set(ours "")
    foreach(f IN LISTS files)
      if(f IN_LIST compiled)
        list(APPEND ours ${f})
      endif()
    endforeach()
    if(ours)
      list(JOIN ours ", " ours)
      list(APPEND found "${patch} changes ${ours}")
    endif()
  endforeach()
  set(${line} "${text}" PARENT_SCOPE)
  set(${touching} "${found}" PARENT_SCOPE)
endfunction()
