// Quillo: decodes Ogg Vorbis I files to WAV files, to a WAV stream on
// standard output, or to the sound device.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontend/decode_loop.h"
#include "frontend/file_list.h"
#include "frontend/options.h"
#include "platform/stdio_mode.h"
#include "shaping/dither.h"

int main(int argc, char** argv)
{
    stdout_ignore_broken_pipe();

    decode_options options;
    int first_operand = argc;
    const parse_result parsed = parse_options(argc, argv, &options, &first_operand);
    if (parsed == parse_result::help)
        return 0;
    if (parsed == parse_result::version) {
        if (print_version() == 0)
            return 0;
        std::fprintf(stderr, "ERROR: cannot write to standard output: %s\n", std::strerror(errno));
        return 1;
    }

    dither_init(options.bits_per_sample, options.dither_type);

    if (first_operand >= argc) {
        std::fputs("ERROR: No input files specified, exiting.\n", stderr);
        print_usage();
        return 1;
    }

    int count = argc - first_operand;
    int unmatched = 0;
    char** list = expand_file_list(argv + first_operand, &count, options.shuffle_files, &unmatched);
    const int failed = decode_files(&options, list, count);
    for (int i = 0; i < count; ++i)
        std::free(list[i]);
    std::free(list);
    return failed == 0 && unmatched == 0 ? 0 : 1;
}
