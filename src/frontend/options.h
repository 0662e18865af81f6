// The run settings read from the command line, and the table of output
// sample formats. main() fills one decode_options record with
// parse_options(); it is read-only afterwards.
#pragma once

#include <cstdint>

// One output sample format. The quantiser divides a scaled sample (full scale
// +-2^31) by divisor and limits it to [lower_limit, upper_limit].
struct output_format {
    int format_code;        // 1 to 5
    int bits_per_sample;    // 8, 16, 24 or 32
    int bytes_per_sample;   // bits_per_sample / 8
    int64_t divisor;        // 2^(32 - bits); 0 for the float format
    int divisor_shift;      // log2(divisor): flooring division is a shift
    double round_offset;    // (divisor - 1) / 2; 0 for 32-bit and float
    int64_t lower_limit;    // -2^(bits - 1); 0 for the float format
    int64_t upper_limit;    // 2^(bits - 1) - 1; 0 for the float format
};

// The row for a format code, or null for a code other than 1 to 5.
const output_format* output_format_lookup(int format_code);

struct decode_options {
    bool album_mode = false;     // -a: album/audiophile ReplayGain
    bool radio_mode = false;     // -r: track/radio ReplayGain
    bool dither_on = false;      // -d with a value other than 0
    int32_t dither_type = 0;     // 0 plain, 1 Light, 2 Medium, 3 Heavy; other values kept
    bool play_audio = false;     // -p or -s: play instead of writing files
    bool shuffle_files = false;  // -s
    bool to_stdout = false;      // -o: one WAV stream per input on standard output
    int32_t priority_class = 1;  // -c: 0 normal, 1 high, 2 realtime
    int format_code = 2;         // -b: output_format code, forced to 2 when playing
    int bits_per_sample = 16;    // follows format_code
};

enum class parse_result {
    run,   // options read; operands start at *first_operand
    help,     // -h was given: the help text has been printed, end with status 0
    version,  // -V was given: print the version (print_version), end with status 0
};

// Reads argv with getopt_long, printing the warnings for values it does not
// recognise. Resets getopt's own state first, so it may be called more than
// once in a process.
parse_result parse_options(int argc, char** argv, decode_options* options, int* first_operand);

// Writes the help text to standard error.
void print_usage();

// Writes "quillo X.Y.Z" and a line feed to standard output. Returns 0, or -1
// when standard output cannot take it (errno tells why).
int print_version();
