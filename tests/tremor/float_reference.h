// Our Tremor against the reference decoder (libvorbis's float decoder),
// for the streams where ours differs from Debian's Tremor on purpose (floor
// 0): the signal-to-error ratio of our 32-bit values and the largest
// difference of the 16-bit samples ov_read makes of them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace float_reference {

// What the floor-0 tests ask of a file: our values at least this far above
// their difference from the reference's (floor-1 files give 92-98 dB), and
// no 16-bit sample further from it than this (ov_read's truncation
// included).
const double least_snr_db = 88.0;
const double largest_lsb = 1.5;

struct comparison {
    bool decoded = false;   // both decoders gave samples
    std::string problem;    // why not, when not
    long long samples = 0;  // the values compared (all channels)
    double snr_db = 0;      // over all samples
    double largest_lsb = 0; // of the 16-bit samples, in steps of 2^-15
};

// Decodes path with both (our 32-bit read under the SIMD path simd, ""
// for the automatic choice) and compares them sample by sample.
inline comparison compare(const std::string& path, const std::string& simd)
{
    using namespace test_support;
    comparison c;
    temp_dir dir;
    run_settings settings;
    settings.timeout_seconds = 300;
    const run_result ref = run_program({QUILLO_REFERENCE_FLOAT, path, dir.file("ref.f32")}, settings);
    if (simd.empty())
        settings.unset_env = {"QUILLO_TREMOR_SIMD"};
    else
        settings.env = {"QUILLO_TREMOR_SIMD=" + simd};
    const run_result ours = run_program({QUILLO_DUMP_OURS, "--raw-fixed", dir.file("ours.s32"), path}, settings);
    if (ref.status != 0 || ours.status != 0) {
        c.problem = "reference: status " + std::to_string(ref.status) + " " + ref.err + "; ours: status " +
                    std::to_string(ours.status) + " " + ours.err;
        return c;
    }
    const std::string a = read_file(dir.file("ref.f32"));
    const std::string b = read_file(dir.file("ours.s32"));
    if (a.size() != b.size() || a.empty()) {
        c.problem = "the reference gives " + std::to_string(a.size() / 4) + " values, ours " +
                    std::to_string(b.size() / 4);
        return c;
    }
    double signal = 0, error = 0;
    c.samples = static_cast<long long>(a.size() / 4);
    for (size_t i = 0; i < a.size(); i += 4) {
        float r;
        int32_t v;
        std::memcpy(&r, a.data() + i, 4);
        std::memcpy(&v, b.data() + i, 4);
        const double x = v / 16777216.0;
        signal += static_cast<double>(r) * r;
        error += (x - r) * (x - r);
        const int32_t s = std::clamp(v >> 9, -32768, 32767);  // as ov_read packs it
        c.largest_lsb = std::max(c.largest_lsb, std::fabs(s - static_cast<double>(r) * 32768));
    }
    c.snr_db = error > 0 ? 10 * std::log10(signal / error) : 999;
    c.decoded = true;
    return c;
}

// The test's checks on one file.
inline void expect_close(const std::string& path, const std::string& simd)
{
    const comparison c = compare(path, simd);
    ASSERT_TRUE(c.decoded) << path << ": " << c.problem;
    EXPECT_GE(c.snr_db, least_snr_db) << path << " (" << c.samples << " values)";
    EXPECT_LE(c.largest_lsb, largest_lsb) << path;
}

}  // namespace float_reference
