// What an input that Tremor would not open holds, from its first bytes: an
// Ogg stream of another codec (named by its first packet's signature), an
// Ogg Vorbis stream whose headers after the first page are cut off or
// damaged, or nothing at all; so that the message can say why, instead of
// calling every such file "not an Ogg bitstream".
#pragma once

#include <cstddef>

// What the first bytes of a file are.
enum class input_kind {
    empty,      // no bytes at all
    other_ogg,  // an Ogg stream of another codec; *codec names it
    vorbis_cut, // an Ogg Vorbis stream: its first page begins with a whole identification header (or
                // is cut off within one), so what Tremor refused is the headers after it
    unknown,    // anything else (not Ogg, or Ogg that says nothing known)
};

// Looks at the first bytes of a file (all of them, or the first few hundred).
// For other_ogg, *codec receives the codec's name ("Opus", "FLAC", "Speex",
// "Theora").
input_kind probe_input(const unsigned char* bytes, size_t size, const char** codec);

// The same for the named file; unknown when it cannot be read.
input_kind probe_input_file(const char* path, const char** codec);
