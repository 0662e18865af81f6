// The run's settings, as the engine reads them: main() fills one
// decode_options record from the command line (frontend/options.h), and it
// is read-only afterwards.
#pragma once

#include <cstdint>
#include <optional>

#include "decode/decode_range.h"
#include "output/riff_writer.h"
#include "samples/output_format.h"

struct decode_options {
    bool album_mode = false;     // -a: album/audiophile ReplayGain
    bool radio_mode = false;     // -r: track/radio ReplayGain
    std::optional<int32_t> dither_type;  // -d: none when off; 0 plain, 1 Light, 2 Medium, 3 Heavy;
                                         // other values kept
    bool play_audio = false;     // -p or -s: play instead of writing files
    bool shuffle_files = false;  // -s
    bool to_stdout = false;      // -o: one WAV stream per input on standard output
    bool quiet = false;          // -q: warnings and errors only on the console
    int32_t priority_class = 1;  // -c: 0 normal, 1 high, 2 realtime
    int format_code = 2;         // -b: output_format code, forced to 2 when playing
    int jobs = 0;                // -j: decoding threads; 0 until set, then one per processor the process may use
    const char* output_dir = nullptr;  // --output-dir: the folder WAV files go to; null: beside each input
    bool full_precision = false;  // -F: convert from Tremor's own values, not ov_read's 16-bit ones
    bool test_only = false;       // -t: decode every input as a conversion would and write nothing
    bool raw = false;             // --raw: the samples without a WAV header, into .raw files or on standard output
    bool extensible = false;      // --extensible: WAVE_FORMAT_EXTENSIBLE header with the speaker mask
    bool tags = false;            // --tags: the Vorbis comments as a LIST/INFO chunk after the data
    decode_range range;           // --start, --end: the frames of each file written; all by default
};

// Whether the run dithers.
inline bool options_dither_on(const decode_options& options) { return options.dither_type.has_value(); }

// The dither type as dither_init takes it (0 when the run does not dither).
inline int32_t options_dither_type(const decode_options& options) { return options.dither_type.value_or(0); }

// The sink's layout: the run's samples as a WAV, alone (--raw), or nowhere (-t).
inline sink_layout options_layout(const decode_options& options)
{
    return options.test_only ? sink_layout::discard : options.raw ? sink_layout::raw : sink_layout::wav;
}

// The values the run decodes: Tremor's own with -F, else ov_read's.
inline sample_grid options_grid(const decode_options& options)
{
    return options.full_precision ? sample_grid::full : sample_grid::decoded16;
}

// The row of the run's output format.
const output_format& options_format(const decode_options& options);
