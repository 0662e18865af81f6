// Command lines and what they make of the run settings: the values each
// option takes, the three warnings, getopt_long's own conventions, -h and -V,
// and the help text byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

#include "frontend/options.h"
#include "test_support.h"

namespace {

// Runs fn with file descriptor 2 sent to a temporary file and returns what
// was written there.
template <typename Fn>
std::string capture_stderr(Fn fn)
{
    // Text already buffered for the real standard error must leave before descriptor 2 changes
    // hands, or it would land in the temporary file and be returned as fn's output.
    std::fflush(stderr);
    FILE* tmp = std::tmpfile();
    // A second descriptor for the original standard error keeps it reachable while 2 points
    // elsewhere; it is what gets put back below, and it is closed afterwards so that repeated
    // calls do not use up descriptors.
    const int saved = dup(2);
    // The switch is made on the descriptor, not on the stderr stream, so messages that getopt_long
    // prints from inside the C library are caught as well.
    dup2(fileno(tmp), 2);
    fn();
    // This flush has to come before descriptor 2 is restored; buffered text would otherwise go to
    // the real standard error and be missing from the result.
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string text;
    // Descriptor 2 and tmp share one file offset, which now stands behind the last byte written,
    // so reading has to start over from the beginning.
    std::rewind(tmp);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, tmp)) > 0)
        text.append(buf, n);
    std::fclose(tmp);
    return text;
}

// The outcome of one command line as parse() returns it. The operands stay empty unless the result
// is run, so tests of help and version look at result and err instead.
struct parsed {
    decode_options options;
    parse_result result = parse_result::run;
    std::vector<std::string> operands;  // argv[first_operand..] after parsing
    std::string err;
};

// Runs parse_options on a command line built the way main receives one, with standard error
// captured meanwhile. Callers pass the arguments without the program name. Nothing is asserted
// here; a test checks result before it relies on the operands.
parsed parse(const std::vector<std::string>& args)
{
    // getopt_long takes element 0 for the program name and begins scanning at element 1, so a name
    // has to stand in front of the arguments.
    std::vector<std::string> storage{"quillo"};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers are taken after storage is complete: growing the vector later could move the
    // strings and leave argv dangling. getopt_long wants char*, hence the pointer to the first
    // character instead of c_str().
    for (auto& s : storage)
        argv.push_back(&s[0]);
    // As in main, argv ends with a null pointer that the count leaves out; the count passed below
    // comes from storage, not from argv.
    argv.push_back(nullptr);
    parsed p;
    int first = -1;
    p.err = capture_stderr([&] {
        p.result = parse_options(static_cast<int>(storage.size()), argv.data(), &p.options, &first);
    });
    // The operands are read from argv, not storage, because getopt_long reorders the pointers. For
    // a.ogg -b 3 b.ogg, argv ends up as quillo -b 3 a.ogg b.ogg with first at 3, which gives a.ogg
    // and b.ogg.
    if (p.result == parse_result::run)
        for (int i = first; i < static_cast<int>(storage.size()); ++i)
            p.operands.push_back(argv[i]);
    return p;
}

// The settings a case expects; starts from the defaults.
struct expected {
    bool album = false, radio = false, dither_on = false;
    // Counts from 0 while the option counts from 1: -d 1 is type 0 and -d 4 is type 3. It is
    // compared even when dithering is off.
    int dither_type = 0;
    bool play = false, shuffle = false, to_stdout = false, quiet = false;
    int priority = 1;
    int format = 2;
    // Kept apart from format because codes 4 and 5 are both 32 bits wide, so the width alone would
    // not tell them apart.
    int bits = 16;
};

// One row of the table test: a command line and everything it must lead to. The name also becomes
// part of the test's name, so it has to be unique and made of letters, digits and underscores, as
// GoogleTest demands.
struct option_case {
    const char* name;
    std::vector<std::string> args;
    expected want;
    std::string err;  // standard error, exactly
    std::vector<std::string> operands;
};

// Shows a case by its name in test listings.
void PrintTo(const option_case& c, std::ostream* os) { *os << c.name; }

expected defaults() { return expected{}; }
// The width is given by hand next to the code instead of being looked up, so that a wrong row in
// the format table shows up as a failure.
expected format(int code, int bits)
{
    expected e;
    e.format = code;
    e.bits = bits;
    return e;
}
expected dither(bool on, int type)
{
    expected e;
    e.dither_on = on;
    e.dither_type = type;
    return e;
}
expected priority(int c)
{
    expected e;
    e.priority = c;
    return e;
}
// Format and bits stay at 2 and 16 whatever -b said, since playing overrides it: -b 5 -p expects
// the same as -p alone. Shuffling implies playing, so play is set in both cases.
expected playing(bool shuffle)
{
    expected e;
    e.play = true;
    e.shuffle = shuffle;
    return e;
}
expected to_stdout(int code, int bits)
{
    expected e = format(code, bits);
    e.to_stdout = true;
    return e;
}
expected quiet()
{
    expected e;
    e.quiet = true;
    return e;
}
expected modes(bool album, bool radio)
{
    expected e;
    e.album = album;
    e.radio = radio;
    return e;
}

// The three warnings quote the argument as it was typed, not the number read from it, so
// 4294967298 appears in full even though the value was held at the end of the range.
const std::string dither_warning(const char* v)
{
    return std::string("Warning: dither type ") + v + " not recognised, using default\n";
}
const std::string class_warning(const char* v)
{
    return std::string("Warning: priority class ") + v + " not recognised, using default\n";
}
const std::string format_warning(const char* v)
{
    return std::string("Warning: output format ") + v + " not recognised, using default\n";
}

// Bad values are treated differently per option. A bad -b leaves the earlier code standing (3,
// then 6, stays 3), a bad -c goes back to 1 (0, then 7, gives 1), and -d warns only when no number
// can be read, storing 9 or -1 as given. The numbers beyond 32 bits are chosen for what wrapping
// would make of them: 4294967298 would become 2 and 4294967296 would become 0, both valid.
const option_case option_cases[] = {
    {"defaults", {"a.ogg"}, defaults(), "", {"a.ogg"}},
    {"album", {"-a", "a.ogg"}, modes(true, false), "", {"a.ogg"}},
    {"radio_long", {"--radio", "a.ogg"}, modes(false, true), "", {"a.ogg"}},
    // Playing is always 16-bit, whichever side of -b it stands.
    {"play_then_bits5", {"-p", "-b", "5", "a.ogg"}, playing(false), "", {"a.ogg"}},
    {"bits5_then_play", {"-b", "5", "-p", "a.ogg"}, playing(false), "", {"a.ogg"}},
    {"shuffle_plays", {"-s", "a.ogg"}, playing(true), "", {"a.ogg"}},
    {"shuffle_forces_16bit", {"--bits=3", "--shuffle", "a.ogg"}, playing(true), "", {"a.ogg"}},
    // Standard output keeps the chosen format.
    {"stdout_24bit", {"-o", "-b", "3", "a.ogg"}, to_stdout(3, 24), "", {"a.ogg"}},
    {"stdout_alone", {"--stdout", "a.ogg"}, to_stdout(2, 16), "", {"a.ogg"}},
    {"bits1", {"-b", "1", "a.ogg"}, format(1, 8), "", {"a.ogg"}},
    {"bits3_attached", {"-b3", "a.ogg"}, format(3, 24), "", {"a.ogg"}},
    {"bits4_long_equals", {"--bits=4", "a.ogg"}, format(4, 32), "", {"a.ogg"}},
    {"bits5", {"--bits", "5", "a.ogg"}, format(5, 32), "", {"a.ogg"}},
    {"bits_trailing_text", {"-b", "2x", "a.ogg"}, format(2, 16), "", {"a.ogg"}},
    {"bits_leading_blank_and_sign", {"-b", " +3", "a.ogg"}, format(3, 24), "", {"a.ogg"}},
    {"bits_prefix", {"--bi", "3", "a.ogg"}, format(3, 24), "", {"a.ogg"}},
    {"bits0_warns", {"-b", "0", "a.ogg"}, format(2, 16), format_warning("0"), {"a.ogg"}},
    {"bits6_warns", {"-b", "6", "a.ogg"}, format(2, 16), format_warning("6"), {"a.ogg"}},
    {"bitsx_warns", {"-b", "x", "a.ogg"}, format(2, 16), format_warning("x"), {"a.ogg"}},
    {"bits_bad_keeps_earlier", {"-b", "3", "-b", "6", "a.ogg"}, format(3, 24), format_warning("6"),
     {"a.ogg"}},
    {"bits_later_replaces", {"-b", "3", "-b", "1", "a.ogg"}, format(1, 8), "", {"a.ogg"}},
    {"dither1", {"-d", "1", "a.ogg"}, dither(true, 0), "", {"a.ogg"}},
    {"dither4_is_type3", {"-d", "4", "a.ogg"}, dither(true, 3), "", {"a.ogg"}},
    {"dither0_after_3", {"-d", "3", "-d", "0", "a.ogg"}, dither(false, 0), "", {"a.ogg"}},
    {"dither9_silent", {"-d", "9", "a.ogg"}, dither(true, 9), "", {"a.ogg"}},
    {"dither_minus1_silent", {"-d", "-1", "a.ogg"}, dither(true, -1), "", {"a.ogg"}},
    {"ditherx_warns", {"-d", "x", "a.ogg"}, dither(true, 0), dither_warning("x"), {"a.ogg"}},
    {"ditherx_keeps_earlier_type", {"--dither=3", "--dither", "x", "a.ogg"}, dither(true, 2),
     dither_warning("x"), {"a.ogg"}},
    // Numbers beyond 32 bits are held at the end of the range, never wrapped
    // into a value that would pass.
    {"bits_beyond_32bit", {"-b", "4294967298", "a.ogg"}, format(2, 16), format_warning("4294967298"),
     {"a.ogg"}},
    {"bits_sign_only", {"-b", "-", "a.ogg"}, format(2, 16), format_warning("-"), {"a.ogg"}},
    {"dither_beyond_32bit", {"-d", "99999999999", "a.ogg"}, dither(true, 2147483647), "", {"a.ogg"}},
    {"class_beyond_32bit", {"-c", "4294967296", "a.ogg"}, priority(1), class_warning("4294967296"),
     {"a.ogg"}},
    {"class0", {"-c", "0", "a.ogg"}, priority(0), "", {"a.ogg"}},
    {"class2", {"--class=2", "a.ogg"}, priority(2), "", {"a.ogg"}},
    {"class3_warns", {"-c", "3", "a.ogg"}, priority(1), class_warning("3"), {"a.ogg"}},
    {"class_minus1_warns", {"-c", "-1", "a.ogg"}, priority(1), class_warning("-1"), {"a.ogg"}},
    {"classx_warns", {"-c", "x", "a.ogg"}, priority(1), class_warning("x"), {"a.ogg"}},
    {"class_bad_resets_to_1", {"-c", "0", "-c", "7", "a.ogg"}, priority(1), class_warning("7"),
     {"a.ogg"}},
    // Options and operands mixed: getopt_long moves the operands behind.
    {"permutation", {"a.ogg", "-b", "3", "b.ogg"}, format(3, 24), "", {"a.ogg", "b.ogg"}},
    {"double_dash_ends_options", {"--", "-b", "3"}, defaults(), "", {"-b", "3"}},
    {"no_operands", {"-b", "4"}, format(4, 32), "", {}},
    {"quiet", {"-q", "a.ogg"}, quiet(), "", {"a.ogg"}},
    {"quiet_long_after_the_name", {"a.ogg", "--quiet"}, quiet(), "", {"a.ogg"}},
    {"quiet_prefix", {"--q", "a.ogg"}, quiet(), "", {"a.ogg"}},
};

class option_table : public testing::TestWithParam<option_case> {};

TEST_P(option_table, sets_options_and_warns)
{
    const option_case& c = GetParam();
    parsed p = parse(c.args);
    // The operands are collected only for run, so a different result ends the test here instead of
    // adding misleading mismatches below.
    ASSERT_EQ(p.result, parse_result::run);
    const decode_options& o = p.options;
    EXPECT_EQ(o.album_mode, c.want.album);
    EXPECT_EQ(o.radio_mode, c.want.radio);
    EXPECT_EQ(options_dither_on(o), c.want.dither_on);
    EXPECT_EQ(options_dither_type(o), c.want.dither_type);
    EXPECT_EQ(o.play_audio, c.want.play);
    EXPECT_EQ(o.shuffle_files, c.want.shuffle);
    EXPECT_EQ(o.to_stdout, c.want.to_stdout);
    EXPECT_EQ(o.quiet, c.want.quiet);
    EXPECT_EQ(o.priority_class, c.want.priority);
    EXPECT_EQ(o.format_code, c.want.format);
    EXPECT_EQ(options_format(o).bits_per_sample, c.want.bits);
    // The comparison is exact in both directions: a row with an empty string also proves that
    // neither parse_options nor getopt_long printed anything.
    EXPECT_EQ(p.err, c.err);
    EXPECT_EQ(p.operands, c.operands);
}

// Without the name function the cases would be listed by number; with it, a single row can be
// picked by name in a test filter.
INSTANTIATE_TEST_SUITE_P(command_lines, option_table, testing::ValuesIn(option_cases),
                         [](const testing::TestParamInfo<option_case>& i) { return i.param.name; });

// The format rows behind each code, as the quantiser uses them.
TEST(output_format_table, rows_follow_the_word_length)
{
    struct row {
        int code, bits, bytes;
        int64_t divisor;
        double offset;
        int64_t lower, upper;
    };
    // The numbers hang together: the divisor is 2 to the power of 32 minus bits, and the offset is
    // half the divisor less a half. For 16 bits that is 65536 and 32768 - 0.5 = 32767.5; for 32
    // bits it is 1 and 0. The limits are those of a signed integer of that width, for 8 bits too,
    // although that output is unsigned.
    const row rows[] = {
        {1, 8, 1, 16777216, 8388607.5, -128, 127},
        {2, 16, 2, 65536, 32767.5, -32768, 32767},
        {3, 24, 3, 256, 127.5, -8388608, 8388607},
        {4, 32, 4, 1, 0.0, -2147483648LL, 2147483647LL},
    };
    for (const row& r : rows) {
        const output_format* f = output_format_lookup(r.code);
        ASSERT_NE(f, nullptr) << r.code;
        EXPECT_EQ(f->bits_per_sample, r.bits) << r.code;
        EXPECT_EQ(f->bytes_per_sample, r.bytes) << r.code;
        EXPECT_EQ(f->divisor, r.divisor) << r.code;
        // Exact comparison of doubles is sound here, because these halves are represented without
        // rounding.
        EXPECT_EQ(f->round_offset, r.offset) << r.code;
        EXPECT_EQ(f->lower_limit, r.lower) << r.code;
        EXPECT_EQ(f->upper_limit, r.upper) << r.code;
    }
    // Code 5 is checked for its widths alone. Codes 0 and 6 lie just outside the valid range on
    // either side and must give null, not a neighbouring row.
    ASSERT_NE(output_format_lookup(5), nullptr);
    EXPECT_EQ(output_format_lookup(5)->bits_per_sample, 32);
    EXPECT_EQ(output_format_lookup(5)->bytes_per_sample, 4);
    EXPECT_EQ(output_format_lookup(0), nullptr);
    EXPECT_EQ(output_format_lookup(6), nullptr);
}

// An unknown option is the parser's to report; parsing goes on past it and
// the operands stay.
TEST(options, unknown_option_is_reported_and_ignored)
{
    parsed p = parse({"-x", "-b", "3", "a.ogg"});
    ASSERT_EQ(p.result, parse_result::run);
    // Only fragments are looked for, since the full wording belongs to the C library and not to
    // this program.
    EXPECT_NE(p.err.find("invalid option"), std::string::npos) << p.err;
    EXPECT_NE(p.err.find('x'), std::string::npos) << p.err;
    EXPECT_EQ(p.options.format_code, 3);
    EXPECT_EQ(p.operands, std::vector<std::string>{"a.ogg"});
}

TEST(options, ambiguous_prefix_and_missing_argument_are_reported)
{
    // --s could be --shuffle or --stdout.
    parsed p = parse({"--s", "a.ogg"});
    ASSERT_EQ(p.result, parse_result::run);
    EXPECT_NE(p.err.find("ambiguous"), std::string::npos) << p.err;
    // Neither candidate may take effect: an ambiguous prefix must not fall to whichever option
    // stands first in the list.
    EXPECT_FALSE(p.options.play_audio);
    EXPECT_FALSE(p.options.to_stdout);
    EXPECT_EQ(p.operands, std::vector<std::string>{"a.ogg"});

    // Here -b is the last argument, so nothing is left for it to take. The format keeps its
    // default of 2, and a.ogg in front is not used up as the value.
    parsed q = parse({"a.ogg", "-b"});
    ASSERT_EQ(q.result, parse_result::run);
    EXPECT_NE(q.err.find("requires an argument"), std::string::npos) << q.err;
    EXPECT_EQ(q.options.format_code, 2);
    EXPECT_EQ(q.operands, std::vector<std::string>{"a.ogg"});
}

// With POSIXLY_CORRECT the options end at the first operand.
TEST(options, posixly_correct_stops_at_first_operand)
{
    // getopt_long looks at the variable when a scan begins, so it has to be set before parse. It
    // is removed before the first assertion, because a failing ASSERT returns at once and would
    // leave it set for later tests.
    setenv("POSIXLY_CORRECT", "1", 1);
    parsed p = parse({"-b", "4", "a.ogg", "-b", "3", "b.ogg"});
    unsetenv("POSIXLY_CORRECT");
    ASSERT_EQ(p.result, parse_result::run);
    EXPECT_EQ(p.options.format_code, 4);
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas
    // into separate macro arguments.
    EXPECT_EQ(p.operands, (std::vector<std::string>{"a.ogg", "-b", "3", "b.ogg"}));

    // And once it is gone, permutation is back.
    parsed q = parse({"a.ogg", "-b", "3"});
    // getopt_long keeps static state between calls, so this also shows that a new parse starts
    // afresh and does not carry the earlier ordering along.
    EXPECT_EQ(q.options.format_code, 3);
    EXPECT_EQ(q.operands, std::vector<std::string>{"a.ogg"});
}

// -h prints the help at once: warnings of earlier options are already out,
// later options are not looked at.
TEST(options, help_stops_parsing)
{
    // The expected help is taken from print_usage itself, so this test depends on where the help
    // appears and not on its wording, which help_text_is_exact checks.
    std::string help = capture_stderr([] { print_usage(); });
    parsed p = parse({"-b", "0", "-h", "-b", "9", "a.ogg"});
    EXPECT_EQ(p.result, parse_result::help);
    // Equality shows the order, warning first and help second, and also that -b 9 was never
    // reached, as it would have added a warning of its own.
    EXPECT_EQ(p.err, format_warning("0") + help);

    parsed q = parse({"a.ogg", "--help"});
    EXPECT_EQ(q.result, parse_result::help);
    EXPECT_EQ(q.err, help);
}

// -V, like -h, ends the parsing where it stands.
TEST(options, version_stops_parsing)
{
    parsed p = parse({"-b", "0", "-V", "-b", "9", "a.ogg"});
    EXPECT_EQ(p.result, parse_result::version);
    // The warning is all that may appear on standard error: parsing reports the version request
    // through its result and prints no version there.
    EXPECT_EQ(p.err, format_warning("0"));

    parsed q = parse({"a.ogg", "--version"});
    EXPECT_EQ(q.result, parse_result::version);
    EXPECT_EQ(q.err, "");

    // A shortened long option is accepted as long as it fits one option only.
    parsed r = parse({"--vers"});
    EXPECT_EQ(r.result, parse_result::version);
}

// The help lines stay as they have always stood. Options added since come
// after the option lists (after FORMAT OPTIONS and the empty line that ends
// it), one line each in the same columns, closed by an empty line of their
// own before INPUT FILES.
TEST(options, help_text_is_exact)
{
    // Each entry carries its own line ends, and two of them at the end of an entry make the empty
    // line that follows it. Joined in order, the entries must equal the help byte for byte, so a
    // changed space is enough to fail.
    static const char* const lines[] = {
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
    std::string body;
    for (const char* l : lines)
        body += l;

    const std::string help = capture_stderr([] { print_usage(); });
    // A title line of our own, an empty line, then the text above.
    const size_t title_end = help.find('\n');
    // This must stop the test when no line end is found, since compare throws on a position beyond
    // the end of the string.
    ASSERT_NE(title_end, std::string::npos);
    EXPECT_GT(title_end, 0u);
    // The two characters are the title's own line end and the empty line after it; the body
    // therefore starts at title_end + 2.
    ASSERT_EQ(help.compare(title_end, 2, "\n\n"), 0) << help;
    EXPECT_EQ(help.substr(title_end + 2), body);
}

// The default number of threads follows the processors the process may
// use. The test runs itself again under taskset -c 0,1; that run, seeing
// the variable, only prints the default it parsed.
TEST(options, default_jobs_follow_the_affinity_mask)
{
    // In the child run this branch ends the process, which also keeps it from starting a further
    // child. _Exit skips GoogleTest's closing work and need not flush stdio, hence the explicit
    // fflush before it.
    if (std::getenv("QUILLO_TEST_PRINT_DEFAULT_JOBS")) {
        const parsed p = parse({"a.ogg"});
        std::printf("default jobs %d\n", p.options.jobs);
        std::fflush(stdout);
        std::_Exit(0);
    }
    const test_support::run_result which = test_support::run_program({"/bin/sh", "-c", "command -v taskset"});
    if (which.status != 0 || which.out.empty())
        GTEST_SKIP() << "taskset is not installed";
    // readlink does not terminate what it writes, so one byte of the buffer is held back for the
    // null added below.
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    self[length] = '\0';
    test_support::run_settings settings;
    settings.env = {"QUILLO_TEST_PRINT_DEFAULT_JOBS=1"};
    const std::string taskset = which.out.substr(0, which.out.find('\n'));
    // The filter limits the child to this very test; without it the child would run the other
    // tests of the program too.
    const test_support::run_result r = test_support::run_program(
        {taskset, "-c", "0,1", self, "--gtest_filter=options.default_jobs_follow_the_affinity_mask"}, settings);
    // A failure without the printed line means that the child never got as far as parsing, for
    // instance because the machine has no processor 1. If the line was printed, a bad status
    // counts as a real failure below.
    if (r.status != 0 && r.out.find("default jobs") == std::string::npos)
        GTEST_SKIP() << "taskset -c 0,1 is refused here: " << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    // The line end is part of the search so that 20 or 24 does not pass for 2. It is a search and
    // not a comparison because GoogleTest's own output stands in front of the line.
    EXPECT_NE(r.out.find("default jobs 2\n"), std::string::npos) << r.out;
}

// A job count given on the command line is taken as it is.
TEST(options, jobs_given_are_kept)
{
    EXPECT_EQ(parse({"-j", "3", "a.ogg"}).options.jobs, 3);
    EXPECT_EQ(parse({"-j", "1", "a.ogg"}).options.jobs, 1);
    // The default depends on the machine running the test, so only its lower bound can be stated
    // here.
    EXPECT_GE(parse({"a.ogg"}).options.jobs, 1);
}

}  // namespace
