/*
 * Turns the text of a time or frame count into a range point, and a range point into frames at a
 * given rate. Parsing keeps whole seconds and an 18-decimal fraction as integers, so no precision
 * is lost before the rate is known. The later conversion multiplies and rounds once, then holds
 * the result at the limit. Nothing here keeps state between calls.
 */
#include "decode/decode_range.h"

namespace {

constexpr uint64_t billion = 1000000000;
constexpr int fraction_digits = 18;
constexpr int most_whole_digits = 12;  // far beyond any file, and no overflow in the sums below

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads the digits at *text (at least one, at most most): their value and
// how many there were; *text moves past them.
bool read_digits(const char** text, int most, uint64_t* value, int* count)
{
    // Callers allow at most 18 digits, so the value stays below 10^18 and cannot overflow.
    uint64_t v = 0;
    int n = 0;
    while (is_digit(**text)) {
        if (++n > most)
            return false;
        v = v * 10 + static_cast<uint64_t>(**text - '0');
        ++*text;
    }
    *value = v;
    if (count)
        *count = n;
    return n > 0;
}

}  // namespace

// Writes *point only on success; a refused text leaves it as it was.
bool range_point_parse(const char* text, range_point* point)
{
    if (!text)
        return false;
    const char* p = text;
    uint64_t fields[3] = {};
    int count = 0;
    int digits = 0;
    if (!read_digits(&p, most_whole_digits + 6, &fields[0], &digits))
        return false;
    count = 1;
    if (*p == 'f' && p[1] == '\0') {
        *point = range_point{range_point_kind::frames, fields[0], 0};
        return true;
    }
    // The first read allows 18 digits for a frame count; without the f suffix the tighter limit
    // for seconds applies.
    if (digits > most_whole_digits)
        return false;
    while (*p == ':' && count < 3) {
        ++p;
        int n = 0;
        if (!read_digits(&p, 2, &fields[count], &n) || fields[count] >= 60)
            return false;
        ++count;
    }
    uint64_t fraction = 0;
    if (*p == '.') {
        ++p;
        int n = 0;
        if (!read_digits(&p, fraction_digits, &fraction, &n))
            return false;
        // Scales to 18 decimals: "5" is one digit, so 17 multiplications give 5e17.
        for (; n < fraction_digits; ++n)
            fraction *= 10;
    }
    if (*p != '\0')
        return false;
    uint64_t seconds = 0;
    // "1:02:03" runs 1, 62, 3723.
    for (int i = 0; i < count; ++i)
        seconds = seconds * 60 + fields[i];
    *point = range_point{range_point_kind::seconds, seconds, fraction};
    return true;
}

bool range_points_comparable(const range_point& a, const range_point& b)
{
    return a.kind == b.kind && a.kind != range_point_kind::none;
}

bool range_point_before(const range_point& a, const range_point& b)
{
    // Meaningful only for points of the same kind; frame counts have fraction 0, so whole decides.
    return a.whole < b.whole || (a.whole == b.whole && a.fraction < b.fraction);
}

int64_t range_point_frames(const range_point& point, long rate)
{
    if (point.kind == range_point_kind::none)
        return 0;
    const uint64_t limit = static_cast<uint64_t>(range_frames_limit);
    if (point.kind == range_point_kind::frames)
        return static_cast<int64_t>(point.whole < limit ? point.whole : limit);
    const uint64_t r = rate > 0 ? static_cast<uint64_t>(rate) : 0;
    if (r == 0)
        return 0;
    // Dividing first keeps whole * r below from overflowing.
    if (point.whole > limit / r)
        return range_frames_limit;
    // fraction * rate / 10^18, rounded, with fraction = high * 10^9 + low:
    // (high * rate + low * rate / 10^9) / 10^9, each product within 64 bits
    // for any rate below 2^33.
    const uint64_t high = point.fraction / billion;
    const uint64_t low = point.fraction % billion;
    const uint64_t low_product = low * r;
    const uint64_t sum = high * r + low_product / billion;
    const uint64_t quotient = sum / billion;
    const uint64_t remainder = sum % billion;
    // What is left is (remainder * 10^9 + low_product % 10^9) / 10^18.
    const uint64_t left = remainder * billion + low_product % billion;
    // 1.5 at 44101 leaves quotient 22050 and left 5e17, exactly half, so it rounds to 22051.
    const uint64_t rounded = quotient + (2 * left >= billion * billion ? 1 : 0);
    const uint64_t frames = point.whole * r + rounded;
    return static_cast<int64_t>(frames < limit ? frames : limit);
}

frame_range range_frames(const decode_range& range, long rate)
{
    frame_range frames;
    frames.start = range_point_frames(range.start, rate);
    // A missing end must become -1, since the conversion would give 0, an empty range.
    frames.end = range.end.kind == range_point_kind::none ? -1 : range_point_frames(range.end, rate);
    return frames;
}
