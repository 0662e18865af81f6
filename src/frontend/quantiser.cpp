#include "frontend/quantiser.h"

#include "frontend/options.h"
#include "shaping/dither.h"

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

void quantise_block(int32_t** block, int frames, int channels, const decode_options* options,
                    double scale)
{
    const output_format& f = *output_format_lookup(options->format_code);

    if (f.format_code == 5) {
        const double factor = scale * 65536.0;
        for (int c = 0; c < channels; ++c) {
            int32_t* s = block[c];
            for (int i = 0; i < frames; ++i)
                s[i] = float_path_value(s[i], factor);
        }
        return;
    }

    // v >> shift is the division by the format's step rounded toward minus
    // infinity: the step is a power of two and the shift is arithmetic.
    const int shift = f.divisor_shift;
    if (!options->dither_on) {
        for (int c = 0; c < channels; ++c) {
            int32_t* s = block[c];
            for (int i = 0; i < frames; ++i) {
                const double x = static_cast<double>(s[i] * 65536) * scale;
                s[i] = limit(round_to_int64(x, f.round_offset) >> shift, f);
            }
        }
        return;
    }

    // The position counter starts at 0 with every block and runs on from one
    // channel into the next, wrapping from 31 to 0.
    int position = 0;
    for (int c = 0; c < channels; ++c) {
        int32_t* s = block[c];
        for (int i = 0; i < frames; ++i) {
            if (position > 31)
                position = 0;
            const double x = static_cast<double>(s[i] * 65536) * scale;
            s[i] = limit(dither_apply(c, position, x) >> shift, f);
            ++position;
        }
    }
}
