#include "samples/quantiser.h"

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

inline int32_t limit(int64_t q, const output_format& f)
{
    if (q > f.upper_limit)
        q = f.upper_limit;
    else if (q < f.lower_limit)
        q = f.lower_limit;
    return static_cast<int32_t>(q);
}

}  // namespace

void quantise_block(int32_t* const* block, int frames, int channels, const output_format& f,
                    double scale, dither_state* dither)
{
    if (f.is_float) {
        const double factor = scale * 65536.0;
        for (int c = 0; c < channels; ++c) {
            int32_t* s = block[c];
            for (int i = 0; i < frames; ++i)
                s[i] = float_path_value(s[i], factor);
        }
        return;
    }

    if (dither) {
        // The dither module takes the whole block: it keeps the position
        // counter as this loop would (from 0 with every block, running on from
        // one channel into the next, wrapping from 31 to 0).
        dither_quantise_block(dither, block, channels, frames, scale, f);
        return;
    }

    // v >> shift is the division by the format's step rounded toward minus
    // infinity: the step is a power of two and the shift is arithmetic.
    const int shift = f.divisor_shift;
    if (scale == 1.0) {
        // At unit scale s * 65536 is already an integer, so rounding only adds
        // half a step and the whole conversion is integer arithmetic:
        // (s * 65536 + divisor / 2) >> shift, the same values as below.
        switch (f.word) {
        case packed_word::byte8:
            for (int c = 0; c < channels; ++c) {
                int32_t* s = block[c];
                for (int i = 0; i < frames; ++i) {
                    const int32_t q = (s[i] + 128) >> 8;
                    s[i] = q > 127 ? 127 : q;
                }
            }
            return;
        case packed_word::int16:
            return;  // every decoded value is its own 16-bit output value
        case packed_word::int32: {
            const int up = 16 - shift;
            for (int c = 0; c < channels; ++c) {
                int32_t* s = block[c];
                for (int i = 0; i < frames; ++i)
                    s[i] = static_cast<int32_t>(static_cast<uint32_t>(s[i]) << up);
            }
            return;
        }
        case packed_word::float32:
            break;
        }
    }
    for (int c = 0; c < channels; ++c) {
        int32_t* s = block[c];
        for (int i = 0; i < frames; ++i) {
            const double x = static_cast<double>(s[i] * 65536) * scale;
            s[i] = limit(round_to_int64(x, f.round_offset) >> shift, f);
        }
    }
}
