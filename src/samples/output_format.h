// The five output sample formats, one row per format code. Every module that
// needs to know what a format means (the options, the quantiser, dither, the
// packer, the WAV writer) reads it here.
#pragma once

#include <cstddef>
#include <cstdint>

// How one sample is held between packing and writing.
enum class packed_word {
    byte8,    // the value's low 8 bits; written with its top bit inverted (unsigned)
    int16,    // the value's low 16 bits
    int32,    // the whole value; written as its low bytes_per_sample bytes
    float32,  // the value times 2^-31 as a single-precision float; from the full grid, a float's bits
};

// What a decoded block's values are, and the grid each is put on before
// quantising: the quantiser works on a 32-bit grid, full scale +-2^31.
enum class sample_grid {
    decoded16,  // ov_read's 16-bit values s (full scale 2^15): x = s * 65536
    full,       // Tremor's own values v, 32-bit fixed point (full scale 2^24, may exceed it): x = v * 128
};

constexpr int quantiser_full_scale_bits = 31;  // the quantiser's grid: full scale 2^31
constexpr int full_value_bits = 24;            // Tremor's own values: full scale 2^24
constexpr double full_value_scale = static_cast<double>(int64_t(1) << full_value_bits);  // 2^24

// log2 of a grid's full scale: 15 or 24.
constexpr int grid_value_bits(sample_grid grid)
{
    return grid == sample_grid::full ? full_value_bits : 15;
}

// log2 of the factor that puts a grid's values on the quantiser's grid: 16 or 7.
constexpr int grid_shift(sample_grid grid)
{
    return quantiser_full_scale_bits - grid_value_bits(grid);
}

// That factor: 65536 for decoded16, 128 for full.
constexpr double grid_factor(sample_grid grid)
{
    return static_cast<double>(int64_t(1) << grid_shift(grid));
}

// The 16-bit value ov_read makes of one of Tremor's values (the decoded16
// grid's): shifted down by 9, toward minus infinity, and held to 16 bits.
inline int32_t decoded16_of(int32_t v)
{
    const int32_t s = v >> 9;
    return s > 32767 ? 32767 : (s < -32768 ? -32768 : s);
}

// Each of count values replaced in place by decoded16_of's: Tremor's values
// made into values on the decoded16 grid.
void narrow_to_decoded16(int32_t* values, size_t count);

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
