// The loop that decodes one input file after another into its sink: a WAV
// file beside the input, a WAV stream on standard output, or the sound device.
#pragma once

#include <string>
#include <vector>

struct decode_run;

// Decodes the names of list in order, until the end of the list, a stop
// request or a standard output whose reader has gone, with the run's engine of
// threads (when it has one) decoding ahead; when the list was gone through
// and any file failed, names them before the closing line. Returns the
// number of files that failed (could not be opened, are not Ogg Vorbis, are
// damaged, whose output could not be made or written or would replace an
// earlier one of the run or any of its inputs, whose sound device failed, or
// that an interrupt cut short); 0 when every file was decoded completely.
int decode_files(const decode_run& run, const std::vector<std::string>& list);
