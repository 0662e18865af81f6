// Rounding of a scaled sample to an integer, shared by the quantiser and the
// dither paths.
#pragma once

#include <cstdint>

// 2^53 - 2^33 - 2^31: an even number where doubles step by 1, so adding a
// sample to it rounds the sample to an integer (ties to even).
constexpr double round_magic = 9007188517322752.0;

// divisor/2 + x rounded to the nearest integer, ties to even (for the 32-bit
// format, whose offset is 0, x rounded alone). Exact for every |x| below 2^33;
// far outside that it still lies beyond the range limits. Saturates instead of
// overflowing, and a NaN gives 0, so no conversion is undefined.
inline int64_t round_to_int64(double x, double round_offset)
{
    const double base = round_magic + round_offset;
    const double r = (x + base) - round_magic;
    if (r < 9.2e18 && r > -9.2e18)
        return static_cast<int64_t>(r);
    if (r >= 9.2e18)
        return INT64_MAX;
    if (r <= -9.2e18)
        return INT64_MIN;
    return 0;  // NaN
}
