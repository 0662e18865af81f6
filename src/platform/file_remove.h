// Removing an output file that could not be made a WAV file: only the
// regular file its name itself made, never a device, the target of a link,
// or a file that took the name since.
#pragma once

#include <cstdio>

// True when path itself, not through a link, names the regular file open as
// stream. Asked while the stream is still open.
bool file_named_by(FILE* stream, const char* path);
