#include "frontend/options.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <getopt.h>

#include "build_info.h"
#include "output/playback.h"
#include "platform/processor_count.h"

namespace {

const char short_options[] = "hard:psoc:b:qVj:Ft";

// Long options without a short form.
constexpr int output_dir_option = 256;
constexpr int raw_option = 257;
constexpr int extensible_option = 258;
constexpr int tags_option = 259;
constexpr int start_option = 260;
constexpr int end_option = 261;

const option long_options[] = {
    {"help", no_argument, nullptr, 'h'},      {"album", no_argument, nullptr, 'a'},
    {"radio", no_argument, nullptr, 'r'},     {"dither", required_argument, nullptr, 'd'},
    {"play", no_argument, nullptr, 'p'},      {"shuffle", no_argument, nullptr, 's'},
    {"stdout", no_argument, nullptr, 'o'},    {"class", required_argument, nullptr, 'c'},
    {"bits", required_argument, nullptr, 'b'},
    // Options added since, one a line.
    {"quiet", no_argument, nullptr, 'q'},
    {"version", no_argument, nullptr, 'V'},
    {"jobs", required_argument, nullptr, 'j'},
    {"output-dir", required_argument, nullptr, output_dir_option},
    {"full-precision", no_argument, nullptr, 'F'},
    {"test", no_argument, nullptr, 't'},
    {"raw", no_argument, nullptr, raw_option},
    {"extensible", no_argument, nullptr, extensible_option},
    {"tags", no_argument, nullptr, tags_option},
    {"start", required_argument, nullptr, start_option},
    {"end", required_argument, nullptr, end_option},
    {nullptr, 0, nullptr, 0},
};

// An option value is one decimal integer read as sscanf's "%d" reads it:
// leading blanks and a sign allowed, anything after the number ignored. A
// number beyond the 32-bit range is held at its end rather than wrapped
// (sscanf leaves that case undefined; glibc would read 4294967298 as 2).
bool read_number(const char* text, int32_t* value)
{
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);  // saturates on overflow
    if (end == text)
        return false;
    if (v > INT32_MAX)
        *value = INT32_MAX;
    else if (v < INT32_MIN)
        *value = INT32_MIN;
    else
        *value = static_cast<int32_t>(v);
    return true;
}

// One decoding thread per processor the process may use: those of its
// affinity mask, within its CPU quota.
int default_jobs()
{
    const int n = processor_count();
    return n > max_jobs ? max_jobs : n;
}

// A count given in full: digits only, nothing before or after them (a
// count of "2x" or "1.5" is not one). A number beyond the 32-bit range is
// held at its end.
bool read_whole_number(const char* text, int32_t* value)
{
    if (*text < '0' || *text > '9')
        return false;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (*end != '\0')
        return false;
    *value = v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
    return true;
}

// Reads a --start or --end value; says why it was refused when it cannot be
// read. A value that cuts nothing would let a typing slip write whole files.
bool read_range_point(const char* option, const char* text, range_point* point)
{
    if (range_point_parse(text, point))
        return true;
    std::fprintf(stderr, "ERROR: %s %s not recognised: give seconds (90, 1.5), M:SS[.s], H:MM:SS[.s] or frames (66150f)\n",
                 option, text);
    return false;
}

}  // namespace

parse_result parse_options(int argc, char** argv, decode_options* options, int* first_operand)
{
    optind = 0;  // glibc: start over, re-reading POSIXLY_CORRECT
    const char* start_text = nullptr;  // the range as given, for the refusal of an empty one
    const char* end_text = nullptr;
    for (;;) {
        int c = getopt_long(argc, argv, short_options, long_options, nullptr);
        if (c == -1)
            break;
        int32_t value = 0;
        switch (c) {
        case 'h':
            print_usage();
            return parse_result::help;
        case 'V':
            return parse_result::version;
        case 'a':
            options->album_mode = true;
            break;
        case 'r':
            options->radio_mode = true;
            break;
        case 'p':
            options->play_audio = true;
            break;
        case 's':
            options->play_audio = true;
            options->shuffle_files = true;
            break;
        case 'o':
            options->to_stdout = true;
            break;
        case 'q':
            options->quiet = true;
            break;
        case 'd':
            if (!read_number(optarg, &value)) {
                std::fprintf(stderr, "Warning: dither type %s not recognised, using default\n", optarg);
                // Dither is on, of the type an earlier -d chose.
                options->dither_type = options_dither_type(*options);
            } else if (value == 0) {
                options->dither_type.reset();
            } else if (value >= 1 && value <= 4) {
                options->dither_type = value - 1;
            } else {
                options->dither_type = value;
            }
            break;
        case 'c':
            if (!read_number(optarg, &value) || value < 0 || value > 2) {
                std::fprintf(stderr, "Warning: priority class %s not recognised, using default\n", optarg);
                options->priority_class = 1;
            } else {
                options->priority_class = value;
            }
            break;
        case 'j':
            if (!read_whole_number(optarg, &value) || value < 1) {
                std::fprintf(stderr, "Warning: job count %s not recognised, using default\n", optarg);
                options->jobs = 0;
            } else {
                options->jobs = value > max_jobs ? max_jobs : value;
            }
            break;
        case 'F':
            options->full_precision = true;
            break;
        case 't':
            options->test_only = true;
            break;
        case raw_option:
            options->raw = true;
            break;
        case output_dir_option:
            options->output_dir = optarg;
            break;
        case extensible_option:
            options->extensible = true;
            break;
        case tags_option:
            options->tags = true;
            break;
        case start_option:
            if (!read_range_point("--start", optarg, &options->range.start))
                return parse_result::refused;
            start_text = optarg;
            break;
        case end_option:
            if (!read_range_point("--end", optarg, &options->range.end))
                return parse_result::refused;
            end_text = optarg;
            break;
        case 'b':
            if (!read_number(optarg, &value) || !output_format_lookup(value))
                std::fprintf(stderr, "Warning: output format %s not recognised, using default\n", optarg);
            else
                options->format_code = value;
            break;
        default:
            break;  // the parser has said what was wrong
        }
    }
    // An empty range is refused here when its ends are of one kind; seconds
    // against frames only a file's rate can compare.
    const decode_range& range = options->range;
    if (start_text && end_text && range_points_comparable(range.start, range.end) &&
        !range_point_before(range.start, range.end)) {
        std::fprintf(stderr, "ERROR: --end %s is not after --start %s: the range would be empty.\n", end_text, start_text);
        return parse_result::refused;
    }
    if (!start_text && end_text && range.end.whole == 0 && range.end.fraction == 0) {
        std::fprintf(stderr, "ERROR: --end %s is not after the start of the file: the range would be empty.\n", end_text);
        return parse_result::refused;
    }
    if (options->jobs == 0)
        options->jobs = default_jobs();
    // Playback has a format of its own, whatever -b said and wherever it stood.
    if (options->play_audio)
        options->format_code = playback_format_code;
    *first_operand = optind;
    return parse_result::run;
}

void print_usage()
{
    static const char* const lines[] = {
        " Quillo v" QUILLO_SHORT_VERSION "T - Ogg Vorbis I decoder and player\n\n",
        " Usage: quilloT [options] input.ogg [...]\n\n",
        " OPTIONS (upto THREE options ONLY may be used)\n",
        " -h,  --help       Prints this help information.\n",
        " -a,  --album      Use ReplayGain Album/Audiophile gain settings, OR\n",
        " -r,  --radio      Use ReplayGain Track/Radio gain settings.\n",
        " -d,  --dither X   Dither output, where X =.\n",
        "               0   for       dither OFF (default).\n",
        "               1   for       dither without Noise Shaping.\n",
        "               2   for       dither with Light Noise Shaping.\n",
        "               3   for       dither with Medium Noise Shaping.\n",
        "               4   for       dither with Heavy Noise Shaping.\n",
        " -p,  --play       Plays ogg files thru the soundcard using Windows audio, OR\n",
        " -s,  --shuffle    Shuffles and then plays ogg files using Windows audio.\n",
        " -o,  --stdout     Writes output to stdout in 16 bit ONLY. The format\n",
        "                   options are ignored with this option.\n",
        " PLAYBACK PRIORITY OPTIONS (ONE option ONLY may be used)\n",
        " -c,  --class X    Set playback priority class, where X =\n",
        "              0    for       NORMAL priority.\n",
        "              1    for       HIGH priority (default).\n",
        "              2    for       REALTIME priority.\n",
        " FORMAT OPTIONS (ONE option ONLY may be used)\n",
        " -b,  --bits  X    Set output sample format, where X =\n",
        "              1    for       Unsigned 8 bit PCM data.\n",
        "              2    for       16 bit PCM data (default).\n",
        "              3    for       24 bit PCM data.\n",
        "              4    for       32 bit PCM data.\n",
        "              5    for       32 bit floats.\n\n",
        // Options added since: one line each, in the style of those above,
        // and an empty line to close them.
        " -q,  --quiet      Shows only warnings and errors: no banner, info or progress.\n",
        " -V,  --version    Prints the version number.\n",
        " -j,  --jobs  N    Decode with N threads (default: one per processor).\n",
        "      --output-dir DIR  Writes the WAV files into DIR instead of beside the inputs.\n",
        " -F,  --full-precision  Converts from the decoder's full 32-bit values, not 16-bit ones.\n",
        "      --extensible Writes the WAVE_FORMAT_EXTENSIBLE header with the speaker layout.\n",
        "      --tags       Writes the title, artist, album... as a LIST/INFO chunk after the data.\n",
        " -t,  --test       Decodes every input as a conversion would and writes nothing.\n",
        "      --raw        Writes the samples without a WAV header: .raw files, or with -o.\n",
        "      --start T    Writes from time T on: seconds (90, 1.5), M:SS.s, H:MM:SS.s or frames (66150f).\n",
        "      --end T      Writes up to time T, not including it; T as for --start.\n",
        "      -            As an input file: reads standard input (with -o, -p or -t).\n",
        "\n",
        " INPUT FILES\n",
        " Quillo input files must be Ogg Vorbis I files with\n",
        " a sample rate of 48000Hz, 44100Hz, 32000Hz, 24000Hz,\n",
        " 22050Hz, 16000Hz, 12000Hz, 11025Hz or 8000Hz.\n",
        " Wildcards (?, *) can be used in the filename.\n",
    };
    for (const char* line : lines)
        std::fputs(line, stderr);
}

int print_version()
{
    if (std::fputs("quillo " QUILLO_VERSION "\n", stdout) < 0 || std::fflush(stdout) != 0)
        return -1;
    return 0;
}
