# Tremor's files as Quillo's builds use them, written down once for both
# (src/tremor/CMakeLists.txt, our own Tremor; cmake/tremor/CMakeLists.txt,
# the plain library of the Windows build): the C files compiled into the
# library and the headers they include, the release our changes were
# written for, and that release's digest.

set(tremor_release "1.2.1+git20180316")
# The digest of the files below in that release (tremor_source_digest).
set(tremor_expected_digest "6c6b6382cb459b9d613821ebe058a8188732ff1ec7dbaaeea100b8b2b5f297f6")
# The C files, without .c.
set(tremor_names mdct block window synthesis info floor1 floor0 vorbisfile
                 res012 mapping0 registry codebook sharedbook)
set(tremor_headers ivorbiscodec.h ivorbisfile.h config_types.h codebook.h misc.h
                   mdct_lookup.h os.h mdct.h block.h lsp_lookup.h registry.h window.h
                   window_lookup.h codec_internal.h backends.h asm_arm.h)

# Every file a build reads from Tremor's source, by name.
function(tremor_files out)
  set(all ${tremor_headers})
  foreach(name IN LISTS tremor_names)
    list(APPEND all ${name}.c)
  endforeach()
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# One SHA-256 over the SHA-256 of each file, in the order above.
function(tremor_source_digest dir out)
  set(all "")
  foreach(f IN LISTS tremor_names)
    file(SHA256 ${dir}/${f}.c h)
    string(APPEND all "${h}")
  endforeach()
  foreach(f IN LISTS tremor_headers)
    file(SHA256 ${dir}/${f} h)
    string(APPEND all "${h}")
  endforeach()
  string(SHA256 d "${all}")
  set(${out} ${d} PARENT_SCOPE)
endfunction()
