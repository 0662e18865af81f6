#include "samples/quantiser.h"

#include <cfloat>
#include <cstring>

#include "samples/dither.h"
#include "samples/rounding.h"

namespace {

// s * factor truncated toward zero, held to the 32-bit range; a NaN gives 0.
inline int32_t float_path_value(int32_t s, double factor)
{
    const double y = s * factor;
    if (y < 2147483648.0 && y > -2147483649.0)
        return static_cast<int32_t>(y);
    if (y >= 2147483648.0)
        return INT32_MAX;
    if (y <= -2147483649.0)
        return INT32_MIN;
    return 0;
}

inline int32_t float_bits(float f)
{
    int32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// The float path from a full value: v / 2^24 times the scale, the float's
// bits in the slot. Above full scale the value is kept; only beyond the
// float's own range (a scale above some 10^36) is it held at the largest float,
// as a WAV reader cannot take an infinity. A NaN gives silence.
inline int32_t full_float_value(int32_t v, double scale)
{
    const double y = (static_cast<double>(v) / full_value_scale) * scale;
    if (y != y)
        return float_bits(0.0f);
    if (y > FLT_MAX)
        return float_bits(FLT_MAX);
    if (y < -FLT_MAX)
        return float_bits(-FLT_MAX);
    return float_bits(static_cast<float>(y));
}

inline int32_t limit(int64_t q, const output_format& f)
{
    if (q > f.upper_limit)
        q = f.upper_limit;
    else if (q < f.lower_limit)
        q = f.lower_limit;
    return static_cast<int32_t>(q);
}

inline int32_t limit32(int32_t q, int32_t lower, int32_t upper)
{
    return q > upper ? upper : (q < lower ? lower : q);
}

// The float path.
void quantise_float(int32_t* const* block, int frames, int channels, double scale, sample_grid grid)
{
    if (grid == sample_grid::decoded16) {
        const double factor = scale * grid_factor(grid);
        for (int c = 0; c < channels; ++c) {
            int32_t* s = block[c];
            for (int i = 0; i < frames; ++i)
                s[i] = float_path_value(s[i], factor);
        }
        return;
    }
    if (scale == 1.0) {
        // v rounded to a float, then divided by a power of two: exactly the
        // float nearest v / 2^24, which is finite.
        const float to_full = static_cast<float>(1.0 / full_value_scale);
        for (int c = 0; c < channels; ++c) {
            int32_t* s = block[c];
            for (int i = 0; i < frames; ++i)
                s[i] = float_bits(static_cast<float>(s[i]) * to_full);
        }
        return;
    }
    const double magnitude = scale < 0 ? -scale : scale;
    if (magnitude <= 0x1p100 && (magnitude >= 0x1p-900 || scale == 0.0)) {
        // No product can be a NaN or leave the float's range, and
        // v * (scale / 2^24) is the same product as (v / 2^24) * scale,
        // rounded once: a loop the compiler vectorises.
        const double factor = scale / full_value_scale;
        for (int c = 0; c < channels; ++c) {
            int32_t* s = block[c];
            for (int i = 0; i < frames; ++i)
                s[i] = float_bits(static_cast<float>(static_cast<double>(s[i]) * factor));
        }
        return;
    }
    for (int c = 0; c < channels; ++c) {
        int32_t* s = block[c];
        for (int i = 0; i < frames; ++i)
            s[i] = full_float_value(s[i], scale);
    }
}

// Full values at unit scale onto a word k bits coarser: (v + 2^(k-1)) >> k,
// held to the range, formed without a sum that could overflow: as
// ((v >> (k-1)) + 1) >> 1 where k > 1, else as (v >> 1) + (v & 1). A shift
// count fixed at compile time lets the compiler vectorise the loop.
template <int k>
void round_full(int32_t* const* block, int frames, int channels, int32_t lower, int32_t upper)
{
    for (int c = 0; c < channels; ++c) {
        int32_t* s = block[c];
        for (int i = 0; i < frames; ++i) {
            const int32_t q = k > 1 ? ((s[i] >> (k - 1)) + 1) >> 1 : (s[i] >> 1) + (s[i] & 1);
            s[i] = limit32(q, lower, upper);
        }
    }
}

// Full values at unit scale onto a word k bits finer (32-bit): v * 2^k,
// held to the range.
template <int k>
void widen_full(int32_t* const* block, int frames, int channels, int32_t lower, int32_t upper)
{
    const int32_t top = upper >> k;
    const int32_t bottom = lower >> k;
    for (int c = 0; c < channels; ++c) {
        int32_t* s = block[c];
        for (int i = 0; i < frames; ++i) {
            const int32_t v = s[i];
            s[i] = v > top ? upper : (v < bottom ? lower : static_cast<int32_t>(static_cast<uint32_t>(v) << k));
        }
    }
}

// Integer formats at unit scale, in integer arithmetic: x = v * 2^g is
// already an integer, so rounding only adds half a step, and the quotient
// (v * 2^g + step / 2) >> shift is (v + 2^(k-1)) >> k with k = shift - g.
// The same values as the double path.
bool quantise_unit_scale(int32_t* const* block, int frames, int channels, const output_format& f,
                         sample_grid grid)
{
    const int k = f.divisor_shift - grid_shift(grid);
    const int32_t lower = static_cast<int32_t>(f.lower_limit);
    const int32_t upper = static_cast<int32_t>(f.upper_limit);
    if (grid == sample_grid::decoded16) {
        switch (f.word) {
        case packed_word::byte8:
            for (int c = 0; c < channels; ++c) {
                int32_t* s = block[c];
                for (int i = 0; i < frames; ++i) {
                    const int32_t q = (s[i] + (1 << (k - 1))) >> k;
                    s[i] = q > upper ? upper : q;
                }
            }
            return true;
        case packed_word::int16:
            return true;  // every decoded value is its own 16-bit output value
        case packed_word::int32:
            for (int c = 0; c < channels; ++c) {
                int32_t* s = block[c];
                for (int i = 0; i < frames; ++i)
                    s[i] = static_cast<int32_t>(static_cast<uint32_t>(s[i]) << -k);
            }
            return true;
        case packed_word::float32:
            return false;
        }
        return false;
    }
    // The integer formats' steps: 2^24, 2^16, 2^8 and 1.
    constexpr int g = grid_shift(sample_grid::full);
    switch (f.divisor_shift) {
    case 24:
        round_full<24 - g>(block, frames, channels, lower, upper);
        return true;
    case 16:
        round_full<16 - g>(block, frames, channels, lower, upper);
        return true;
    case 8:
        round_full<8 - g>(block, frames, channels, lower, upper);
        return true;
    case 0:
        widen_full<g>(block, frames, channels, lower, upper);
        return true;
    default:
        return false;
    }
}

}  // namespace

void quantise_block(int32_t* const* block, int frames, int channels, const output_format& f,
                    double scale, dither_state* dither, sample_grid grid, bool narrow)
{
    narrow = narrow && grid == sample_grid::decoded16;
    if (dither && !f.is_float) {
        // The dither module takes the whole block: it keeps the position
        // counter as this loop would (from 0 with every block, running on from
        // one channel into the next, wrapping from 31 to 0).
        dither_quantise_block(dither, block, channels, frames, scale, f, grid, narrow);
        return;
    }

    if (narrow) {
        for (int c = 0; c < channels; ++c)
            narrow_to_decoded16(block[c], static_cast<size_t>(frames < 0 ? 0 : frames));
    }

    if (f.is_float) {
        quantise_float(block, frames, channels, scale, grid);
        return;
    }

    if (scale == 1.0 && quantise_unit_scale(block, frames, channels, f, grid))
        return;

    // v >> shift is the division by the format's step rounded toward minus
    // infinity: the step is a power of two and the shift is arithmetic. The
    // grid's factor is a power of two, so x = (s * factor) * scale is the
    // product rounded once, whatever s is.
    const int shift = f.divisor_shift;
    const double factor = grid_factor(grid);
    for (int c = 0; c < channels; ++c) {
        int32_t* s = block[c];
        for (int i = 0; i < frames; ++i) {
            const double x = (static_cast<double>(s[i]) * factor) * scale;
            s[i] = limit(round_to_int64(x, f.round_offset) >> shift, f);
        }
    }
}
