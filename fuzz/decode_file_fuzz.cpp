// Fuzz target: the program's own per-file decode path over arbitrary bytes.
// decode_file opens the bytes through Tremor's callbacks (as a seekable file
// or as a pipe) and runs every step exactly as for a file named on the
// command line: quantiser in one of the five output formats and
// the five dither settings, sample packer, WAV writer (to /dev/null),
// messages (to /dev/null too).
//
// Byte 0 holds the settings: format = byte % 5, dither = byte / 5 % 5, the
// scale = byte / 25 % 4, and bit 0 of byte / 100 says "not seekable". The
// Ogg data follows.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "decode/decode_session.h"
#include "frontend/options.h"
#include "memory_source.h"
#include "samples/dither.h"

extern const size_t fuzz_ogg_offset = 1;

namespace {

// Scales a ReplayGain tag can ask for: unity, quieter, louder, far louder
// (which drives every format into its range limits).
const double scales[4] = {1.0, 0.5, 2.5, 10.0};

// The program's messages go nowhere: the fuzzer's own reports keep stderr.
FILE* quiet_console()
{
    static FILE* console = std::fopen("/dev/null", "w");
    return console;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < fuzz_ogg_offset)
        return 0;
    const unsigned settings = data[0];
    decode_options options;
    options.format_code = 1 + static_cast<int>(settings % 5);
    const int dither = static_cast<int>(settings / 5 % 5);  // 0 off, then types 0 to 3
    if (dither != 0)
        options.dither_type = dither - 1;
    const bool seekable = (settings / 100 % 2) == 0;

    // Each input is a run of its own, with the dither state of a program start.
    const std::unique_ptr<dither_state> dither_run(new dither_state);
    dither_init(dither_run.get(), options_format(options).bits_per_sample, options_dither_type(options));
    decode_run run;
    run.options = &options;
    run.dither = dither_run.get();
    run.console = quiet_console();

    memory_source source;
    source.data = data + fuzz_ogg_offset;
    source.size = size - fuzz_ogg_offset;
    const ov_callbacks callbacks = memory_callbacks(seekable);
    const double scale = scales[settings / 25 % 4];
    decode_input input;
    input.name = "fuzz.ogg";
    input.source = &source;
    input.callbacks = &callbacks;
    input.output = "/dev/null";
    input.scale = &scale;
    decode_file(run, input);
    return 0;
}
