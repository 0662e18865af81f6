// Quillo: decodes Ogg Vorbis I files to WAV files, to a WAV stream on
// standard output, or to the sound device.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "frontend/decode_loop.h"
#include "decode/block_source.h"
#include "decode/decode_session.h"
#include "decode/decoder.h"
#include "frontend/file_list.h"
#include "frontend/options.h"
#include "platform/interrupt.h"
#include "platform/path.h"
#include "platform/stdio_mode.h"
#include "samples/dither.h"
#include "text/console_text.h"

namespace {

int run_program(int argc, char** argv)
{
    stdout_ignore_broken_pipe();

    decode_options options;
    int first_operand = argc;
    const parse_result parsed = parse_options(argc, argv, &options, &first_operand);
    if (parsed == parse_result::help)
        return 0;
    if (parsed == parse_result::refused)
        return 1;
    if (parsed == parse_result::version) {
        if (print_version() == 0)
            return 0;
        std::fprintf(stderr, "ERROR: cannot write to standard output: %s\n", std::strerror(errno));
        return 1;
    }

    // The dither state of the whole run: it runs on from file to file.
    const std::unique_ptr<dither_state> dither(new dither_state);
    dither_init(dither.get(), options_format(options).bits_per_sample, options_dither_type(options));

    if (first_operand >= argc) {
        std::fputs("ERROR: No input files specified, exiting.\n", stderr);
        print_usage();
        return 1;
    }
    // A test writes nothing, and raw samples are no sound for the device.
    if (options.test_only && (options.to_stdout || options.play_audio)) {
        std::fputs("ERROR: -t writes nothing; it cannot be used with -o, -p or -s.\n", stderr);
        return 1;
    }
    if (options.raw && options.play_audio) {
        std::fputs("ERROR: --raw writes files or standard output; it cannot be used with -p or -s.\n", stderr);
        return 1;
    }
    // Binary audio poured into a terminal is never what was meant.
    if (options.to_stdout && !options.play_audio && stdout_is_terminal()) {
        std::fputs("ERROR: standard output is a terminal; -o writes audio only to a file or a pipe.\n", stderr);
        return 1;
    }
    // Tremor's own values come from our build of it only.
    if (options.full_precision && !decoder_has_full_values()) {
        std::fputs("ERROR: -F needs Quillo's own Tremor; this program was built on the system's library, "
                   "which gives 16-bit values only.\n",
                   stderr);
        return 1;
    }
    // The WAV files' folder must be there before anything is decoded into it.
    if (options.output_dir && !options.to_stdout && !options.play_audio && !options.test_only &&
        !path_is_folder(options.output_dir)) {
        std::fprintf(stderr, "ERROR: the output folder %s does not exist or is not a folder.\n",
                     console_name(options.output_dir).c_str());
        return 1;
    }

    int unmatched = 0;
    const std::vector<std::string> list =
        expand_file_list(argv + first_operand, argc - first_operand, options.shuffle_files, &unmatched);
    std::vector<run_output> outputs;
    decode_run run;
    run.options = &options;
    run.dither = dither.get();
    run.console = stderr;
    run.outputs = &outputs;
    run.one_input = list.size() == 1;
    // Without the watch an interrupt would end the process in the middle of
    // a block, with a WAV header that states a length the file never got.
    interrupt_watch();
    run.stop_requested = interrupt_requested;
    // With more than one thread the list is decoded ahead on that many
    // workers; this thread writes, in list order, as it would alone. It
    // mostly waits for them, so it is not counted among them: with one
    // worker fewer, a machine of two processors would decode on one.
    decode_engine_ptr engine;
    if (options.jobs > 1)
        engine = decode_engine_start(list, options.jobs, options_grid(options), interrupt_requested, options.range);
    run.engine = engine.get();
    const int failed = decode_files(run, list);
    return failed == 0 && unmatched == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    int status = 1;
    try {
        status = run_program(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("\n ERROR: out of memory\n", stderr);
    }
    // Everything is settled and released by now: end as the interrupt would
    // have ended the program.
    if (interrupt_requested())
        return interrupt_end();
    return status;
}
