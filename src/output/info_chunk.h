// The LIST/INFO chunk of --tags: the Vorbis comments a WAV reader shows
// (title, artist, album, ...) as RIFF INFO entries, which the riff writer
// puts after the data chunk.
#pragma once

#include <cstddef>
#include <string>

// Bytes a value keeps at most: cut at a whole UTF-8 character at or below.
constexpr size_t info_value_limit = 64 * 1024;

// The whole chunk ("LIST", size, "INFO", entries) for the comments
// ("KEY=value", lengths[i] bytes each) and the vendor string (null: none).
// Keys are matched without regard to case; a key given several times keeps
// its first value; COMMENT is taken for ICMT, DESCRIPTION where there is no
// COMMENT. Every other field is left out. Empty when no entry is written.
std::string info_chunk_of(char* const* comments, const int* lengths, int count, const char* vendor);

// text cut to at most limit bytes, at the start of a UTF-8 character.
std::string info_cut_utf8(const char* text, size_t size, size_t limit);
