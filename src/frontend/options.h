// The run settings read from the command line. main() fills one
// decode_options record with parse_options(); it is read-only afterwards.
#pragma once

#include <cstdint>

#include "samples/output_format.h"

struct decode_options {
    bool album_mode = false;     // -a: album/audiophile ReplayGain
    bool radio_mode = false;     // -r: track/radio ReplayGain
    bool dither_on = false;      // -d with a value other than 0
    int32_t dither_type = 0;     // 0 plain, 1 Light, 2 Medium, 3 Heavy; other values kept
    bool play_audio = false;     // -p or -s: play instead of writing files
    bool shuffle_files = false;  // -s
    bool to_stdout = false;      // -o: one WAV stream per input on standard output
    bool quiet = false;          // -q: warnings and errors only on the console
    int32_t priority_class = 1;  // -c: 0 normal, 1 high, 2 realtime
    int format_code = 2;         // -b: output_format code, forced to 2 when playing
    int bits_per_sample = 16;    // follows format_code
    int jobs = 0;                // -j: decoding threads; 0 until set, then one per processor
};

// The most decoding threads a run uses.
constexpr int max_jobs = 256;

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
