// The stretch of every file that a run writes (--start, --end): how a value
// is read, and the one conversion of a time to frames at a file's rate, which
// the session and the pool's plan both use, so that they agree to the frame.
#pragma once

#include <cstdint>

// One end of the range as given: a time in seconds (kept as the decimal
// digits were written, never in floating point) or a frame count.
enum class range_point_kind {
    none,     // not given: the file's start, or its end
    seconds,  // whole seconds and a decimal fraction
    frames,   // a frame count (the "f" form)
};

struct range_point {
    range_point_kind kind = range_point_kind::none;
    uint64_t whole = 0;     // seconds, or frames
    uint64_t fraction = 0;  // seconds only: the digits after the point as 18 decimals (0.5 is 5e17)
};

// The range of the run: frames [start, end) of each file's whole decode.
struct decode_range {
    range_point start;
    range_point end;
};

// Whether the run asks for a range at all.
inline bool range_given(const decode_range& range)
{
    return range.start.kind != range_point_kind::none || range.end.kind != range_point_kind::none;
}

// Reads a value as --start and --end take it: seconds with an optional
// fraction ("90", "1.5"), "M:SS[.s]" or "H:MM:SS[.s]" (minutes and seconds
// below 60 after the first field), or a frame count with the suffix f
// ("66150f"). False for anything else: a sign, blanks, an empty field, more
// than 18 decimals.
bool range_point_parse(const char* text, range_point* point);

// Whether two points can be compared without a rate (both seconds, or both
// frames), and then whether a comes before b.
bool range_points_comparable(const range_point& a, const range_point& b);
bool range_point_before(const range_point& a, const range_point& b);

// Frames of the point at rate (frames per second), rounded to the nearest
// frame (a half up), in integer arithmetic on its digits: 1.5 at 44100 is
// 66150. Held at range_frames_limit for times beyond any file. The one
// conversion of the program.
constexpr int64_t range_frames_limit = INT64_C(1) << 62;
int64_t range_point_frames(const range_point& point, long rate);

// A range in frames of one file.
struct frame_range {
    int64_t start = 0;  // the first frame written
    int64_t end = -1;   // the frame after the last one written; -1: the file's end
};

// The run's range at a file's rate.
frame_range range_frames(const decode_range& range, long rate);
