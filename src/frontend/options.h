// The command line: parse_options() fills the run's decode_options record
// (decode/decode_options.h), print_usage() and print_version() answer -h
// and -V.
#pragma once

#include "decode/decode_options.h"

// The most decoding threads a run uses.
constexpr int max_jobs = 256;

enum class parse_result {
    run,   // options read; operands start at *first_operand
    help,     // -h was given: the help text has been printed, end with status 0
    version,  // -V was given: print the version (print_version), end with status 0
    refused,  // a value that cannot be used: said on standard error, end with status 1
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
