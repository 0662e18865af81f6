// The names of a run's outputs: the WAV file an input becomes, beside it or
// in another folder. Names are only looked at, never shortened, and the
// extension replaced is that of the input's own file name.
#pragma once

#include <string>

// The WAV name for an input: the extension of its own file name replaced by
// ".wav", or ".wav" appended when it has none ("music.d/track" becomes
// "music.d/track.wav"). With --raw the extension is ".raw".
std::string output_file_name(const char* input_name, const char* extension = ".wav");
