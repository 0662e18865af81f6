// The five output sample formats, one row per format code. Every module that
// needs to know what a format means (the options, the quantiser, dither, the
// packer, the WAV writer) reads it here.
#pragma once

#include <cstdint>

// How one sample is held between packing and writing.
enum class packed_word {
    byte8,    // the value's low 8 bits; written with its top bit inverted (unsigned)
    int16,    // the value's low 16 bits
    int32,    // the whole value; written as its low bytes_per_sample bytes
    float32,  // the value times 2^-31 as a single-precision float
};

// One output sample format. The quantiser divides a scaled sample (full scale
// +-2^31) by divisor and limits it to [lower_limit, upper_limit].
struct output_format {
    int format_code;        // 1 to 5, as -b takes it
    int bits_per_sample;    // 8, 16, 24 or 32: the word length, also for dither
    int bytes_per_sample;   // bytes of one sample in the file: bits_per_sample / 8
    bool is_float;          // converted on the float path: no rounding, dither or limits
    int64_t divisor;        // 2^(32 - bits); 0 for the float format
    int divisor_shift;      // log2(divisor): flooring division is a shift
    double round_offset;    // (divisor - 1) / 2; 0 for 32-bit and float
    int64_t lower_limit;    // -2^(bits - 1); 0 for the float format
    int64_t upper_limit;    // 2^(bits - 1) - 1; 0 for the float format
    packed_word word;       // the packed word's type
    uint16_t wav_format_tag;  // 1 PCM, 3 IEEE float
};

// The row for a format code, or null for a code other than 1 to 5.
const output_format* output_format_lookup(int format_code);
