// Checks for runs of the program on hostile input and faulty outputs: it
// ended by itself with status 0 or 1, printed nothing of a sanitizer's, and
// every WAV file it left behind describes exactly the bytes it holds.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace test_support {

// True when standard error carries a report of AddressSanitizer,
// LeakSanitizer or UndefinedBehaviorSanitizer (the sanitizer build).
bool has_sanitizer_report(const std::string& err);

// Success when the run exited by itself, in time, with status 0 or 1, and
// no sanitizer spoke; the failure names what went wrong and shows stderr.
::testing::AssertionResult ended_cleanly(const run_result& r);

// Success when bytes are a 44-byte-header WAV whose data size is the number
// of bytes after the header and whose RIFF size is that plus 36, a whole
// number of frames. A stream with no data may state the unknown length
// (0x7FFFFFFF), as the writer does when nothing was written.
::testing::AssertionResult wav_is_consistent(const std::string& bytes);

}  // namespace test_support
