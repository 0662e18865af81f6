/*
 * Turns a finished run or the bytes of a WAV file into a gtest result. Both checks test one
 * condition after another and return at the first that fails, so the message names that one, with
 * the end of stderr for a run.
 */
#include "run_checks.h"

namespace test_support {

namespace {

// The length a header states when it does not know one.
constexpr uint32_t unknown_length = 0x7FFFFFFF;

// Keeps the last 2000 characters: 2500 give "..." and the characters from 500 on.
std::string tail_of(const std::string& text)
{
    constexpr size_t keep = 2000;
    return text.size() > keep ? "..." + text.substr(text.size() - keep) : text;
}

}  // namespace

bool has_sanitizer_report(const std::string& err)
{
    // UndefinedBehaviorSanitizer's messages contain "runtime error:" without naming the tool,
    // hence the separate search.
    return err.find("AddressSanitizer") != std::string::npos ||
           err.find("LeakSanitizer") != std::string::npos ||
           err.find("runtime error:") != std::string::npos ||
           err.find("UndefinedBehaviorSanitizer") != std::string::npos;
}

::testing::AssertionResult ended_cleanly(const run_result& r)
{
    if (r.timed_out)
        return ::testing::AssertionFailure() << "timed out; stderr: " << tail_of(r.err);
    if (r.signal != 0)
        return ::testing::AssertionFailure() << "ended by signal " << r.signal << "; stderr: " << tail_of(r.err);
    // Tested before the status, because AddressSanitizer by default exits with 1, which would pass
    // below.
    if (has_sanitizer_report(r.err))
        return ::testing::AssertionFailure() << "sanitizer report: " << tail_of(r.err);
    if (r.status != 0 && r.status != 1)
        return ::testing::AssertionFailure() << "exit status " << r.status << "; stderr: " << tail_of(r.err);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult wav_is_consistent(const std::string& bytes)
{
    const wav_file w = parse_wav(bytes);
    if (!w.valid)
        return ::testing::AssertionFailure() << "no WAV header (" << bytes.size() << " bytes)";
    const bool unknown_empty = w.data.empty() && w.data_size == unknown_length;
    if (!unknown_empty && w.data_size != w.data.size())
        return ::testing::AssertionFailure() << "data size " << w.data_size << " but " << w.data.size()
                                             << " bytes follow the header";
    // The RIFF size leaves out the first 8 bytes of the file: 1000 data bytes after a 44-byte
    // header give 1036.
    if (w.riff_size != w.data_size + w.header_size - 8)
        return ::testing::AssertionFailure() << "RIFF size " << w.riff_size << " for data size " << w.data_size;
    // An RF64 file keeps its real sizes elsewhere, so both 32-bit fields must be all ones. The
    // zero test guards the division.
    if (w.rf64 && (w.riff_size32 != 0xFFFFFFFFu || w.data_size32 != 0xFFFFFFFFu ||
                   w.block_align == 0 || w.frames != w.data_size / w.block_align))
        return ::testing::AssertionFailure() << "RF64 header with 32-bit sizes " << w.riff_size32 << ", "
                                             << w.data_size32 << " and " << w.frames << " frames";
    if (w.block_align == 0 || w.data.size() % w.block_align != 0)
        return ::testing::AssertionFailure() << w.data.size() << " data bytes are not whole frames of "
                                             << w.block_align;
    return ::testing::AssertionSuccess();
}

}  // namespace test_support
