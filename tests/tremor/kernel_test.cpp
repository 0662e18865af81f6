// Every vector kernel of our Tremor against its portable form, in the manner
// of dav1d's checkasm: random inputs (the whole 32-bit range and its edges,
// and the values decoding gives), every length from 1 to 17 so that every
// vector tail is met, longer runs, unaligned buffers, and for the floor
// line every width around a power of two, where the reciprocal's shift
// count steps up. Each SIMD level's table is filled as the library fills its
// own and compared entry by entry, so what is checked is what runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include "dsp.h"
}

#include "test_support.h"

using namespace test_support;

namespace {

// The seed is fixed so that a failure can be run again; QUILLO_KERNEL_SEED
// gives another.
uint32_t seed()
{
    const char* s = std::getenv("QUILLO_KERNEL_SEED");
    return s ? static_cast<uint32_t>(std::strtoul(s, nullptr, 10)) : 20240101u;
}

// Values across the whole range, a tenth of them the edges.
ogg_int32_t any_value(std::mt19937& rng)
{
    static const ogg_int32_t edges[] = {0, 1, -1, 2, -2, INT32_MAX, INT32_MIN, INT32_MAX - 1, INT32_MIN + 1,
                                        1 << 30, -(1 << 30), 1 << 24, -(1 << 24), 255, -256};
    if (rng() % 10 == 0)
        return edges[rng() % (sizeof edges / sizeof edges[0])];
    return static_cast<ogg_int32_t>(rng());
}

// Values of the size decoded audio has (full scale 2^24), a few beyond.
ogg_int32_t audio_value(std::mt19937& rng)
{
    return static_cast<ogg_int32_t>(static_cast<int64_t>(rng() % (1u << 27)) - (1 << 26));
}

std::vector<ogg_int32_t> random_values(std::mt19937& rng, size_t n, bool audio)
{
    std::vector<ogg_int32_t> v(n);
    for (ogg_int32_t& x : v)
        x = audio ? audio_value(rng) : any_value(rng);
    return v;
}

// The lengths every kernel meets: 1 to 17, then runs that cross several
// vectors with every tail.
std::vector<long> lengths()
{
    std::vector<long> n;
    for (long i = 1; i <= 17; ++i)
        n.push_back(i);
    for (long i : {31, 32, 33, 63, 64, 65, 127, 128, 129, 1000, 1024, 1027, 2048, 4093, 4096})
        n.push_back(i);
    return n;
}

// The vector levels this processor runs, each as the library would fill it.
struct level_table {
    std::string name;
    tremor_dsp_table dsp;
};

std::vector<level_table> vector_levels()
{
    std::vector<level_table> tables;
    for (cpu_level level : {cpu_level_sse2, cpu_level_avx2}) {
        if (level > cpu_level_of_processor())
            continue;
        level_table t;
        tremor_dsp_fill(&t.dsp, level);
        t.name = t.dsp.name;
        tables.push_back(t);
    }
    return tables;
}

tremor_dsp_table portable_table()
{
    tremor_dsp_table t;
    tremor_dsp_fill(&t, cpu_level_portable);
    return t;
}

// A copy of v placed at `offset` values into a buffer of its own, so that the
// kernel meets every alignment.
struct placed {
    std::vector<ogg_int32_t> storage;
    ogg_int32_t* data;
    placed(const std::vector<ogg_int32_t>& v, size_t offset, size_t slack = 8)
        : storage(v.size() + offset + slack, 0x5a5a5a5a), data(storage.data() + offset)
    {
        std::copy(v.begin(), v.end(), data);
    }
};

class kernels : public ::testing::Test {
protected:
    void SetUp() override
    {
        levels = vector_levels();
        if (levels.empty())
            GTEST_SKIP() << "this build or processor has no vector forms (portable only)";
    }
    std::vector<level_table> levels;
    const tremor_dsp_table portable = portable_table();
    std::mt19937 rng{seed()};
};

TEST_F(kernels, coupling_gives_the_portable_values)
{
    for (const level_table& level : levels) {
        for (long n : lengths()) {
            for (int round = 0; round < 8; ++round) {
                const bool audio = round % 2;
                const auto mag = random_values(rng, n, audio), ang = random_values(rng, n, audio);
                const size_t offset = round % 5;
                placed m0(mag, offset), a0(ang, offset), m1(mag, offset), a1(ang, offset);
                portable.couple(m0.data, a0.data, n);
                level.dsp.couple(m1.data, a1.data, n);
                ASSERT_EQ(m0.storage, m1.storage) << level.name << " n " << n << " round " << round;
                ASSERT_EQ(a0.storage, a1.storage) << level.name << " n " << n << " round " << round;
            }
        }
    }
}

TEST_F(kernels, floor_products_give_the_portable_values)
{
    for (const level_table& level : levels) {
        for (long n : lengths()) {
            for (int round = 0; round < 8; ++round) {
                const auto d = random_values(rng, n, round % 2);
                const auto factor = random_values(rng, n, false);
                const size_t offset = round % 5;
                placed d0(d, offset), d1(d, offset);
                portable.scale15(d0.data, factor.data(), n);
                level.dsp.scale15(d1.data, factor.data(), n);
                // Everything compared, the values around the run too: a
                // tail left one short or one long shows.
                ASSERT_EQ(d0.storage, d1.storage) << level.name << " n " << n << " round " << round;
            }
        }
    }
}

TEST_F(kernels, window_slopes_give_the_portable_values_both_ways)
{
    for (const level_table& level : levels) {
        for (long n : lengths()) {
            for (int reversed = 0; reversed < 2; ++reversed) {
                for (int round = 0; round < 6; ++round) {
                    const auto d = random_values(rng, n, round % 2);
                    const auto w = random_values(rng, n, false);
                    const size_t offset = round % 5;
                    placed d0(d, offset), d1(d, offset);
                    portable.window31(d0.data, w.data(), n, reversed);
                    level.dsp.window31(d1.data, w.data(), n, reversed);
                    ASSERT_EQ(d0.storage, d1.storage)
                        << level.name << " n " << n << (reversed ? " reversed" : "") << " round " << round;
                }
            }
        }
    }
}

// Floor 1's line as floor1_inverse2 draws it: from (x0, y0) to (x1, y1),
// both heights in [0, 255], cut at the half block n.
struct line {
    int x0, x1, y0, y1, n;
};

void draw(const tremor_dsp_table& dsp, const line& l, const std::vector<ogg_int32_t>& table,
          std::vector<ogg_int32_t>& factor)
{
    const int dy = l.y1 - l.y0, adx = l.x1 - l.x0;
    const int base = dy / adx;
    const int ady = std::abs(dy) - std::abs(base * adx);
    const int end = l.n < l.x1 ? l.n : l.x1;
    if (l.x0 < end)
        dsp.line_factors(factor.data(), l.x0, end, l.y0, base, dy < 0, ady, adx, table.data());
}

TEST_F(kernels, floor_lines_give_the_portable_factors_at_every_width)
{
    std::vector<ogg_int32_t> table(256);
    for (ogg_int32_t& v : table)
        v = static_cast<ogg_int32_t>(rng() & 0x7fffffff);
    // Widths around each power of two up to 2^15 (a floor's posts lie
    // below 2^15), where the reciprocal's shift count changes.
    std::vector<int> widths;
    for (int w = 1; w <= 17; ++w)
        widths.push_back(w);
    for (int p = 5; p <= 15; ++p)
        for (int d : {-1, 0, 1})
            widths.push_back((1 << p) + d);
    widths.back() = 32767;
    for (const level_table& level : levels) {
        if (level.dsp.line_factors == portable.line_factors)
            continue;
        for (int adx : widths) {
            for (int round = 0; round < 12; ++round) {
                line l;
                l.x0 = round < 4 ? round : static_cast<int>(rng() % 4096);
                l.x1 = l.x0 + adx;
                l.y0 = static_cast<int>(rng() % 256);
                // Rising, falling, flat and the steepest lines.
                switch (round % 4) {
                case 0: l.y1 = static_cast<int>(rng() % 256); break;
                case 1: l.y1 = l.y0; break;
                case 2: l.y1 = l.y0 < 128 ? 255 : 0; break;
                default: l.y1 = (l.y0 + 1) % 256; break;
                }
                // Lines inside the block, and lines the block's end cuts.
                l.n = round % 3 == 0 ? 4096 : l.x0 + 1 + static_cast<int>(rng() % 17);
                if (l.n > 4096)
                    l.n = 4096;
                std::vector<ogg_int32_t> f0(4096 + 8, 0), f1(4096 + 8, 0);
                draw(portable, l, table, f0);
                draw(level.dsp, l, table, f1);
                const int end = std::min(l.n, l.x1);
                for (int x = l.x0; x < end; ++x)
                    ASSERT_EQ(f0[x], f1[x]) << level.name << " line (" << l.x0 << ", " << l.y0 << ") to (" << l.x1
                                            << ", " << l.y1 << ") n " << l.n << ": x " << x;
                // Nothing before the line is written.
                for (int x = 0; x < l.x0; ++x)
                    ASSERT_EQ(f1[x], 0) << level.name << " x " << x;
            }
        }
    }
}

TEST_F(kernels, packing_gives_the_portable_samples)
{
    for (const level_table& level : levels) {
        for (int channels : {1, 2, 3, 6, 8, 255}) {
            for (long frames : lengths()) {
                if (channels > 8 && frames > 64)
                    continue;
                std::vector<std::vector<ogg_int32_t>> planes;
                std::vector<ogg_int32_t*> pcm;
                for (int c = 0; c < channels; ++c)
                    planes.push_back(random_values(rng, frames + 1, c % 2));
                for (int c = 0; c < channels; ++c)
                    pcm.push_back(planes[c].data() + 1);  // unaligned
                std::vector<short> out0(frames * channels + 8, 0x5a5a), out1 = out0;
                portable.pack16(pcm.data(), channels, frames, out0.data());
                level.dsp.pack16(pcm.data(), channels, frames, out1.data());
                ASSERT_EQ(out0, out1) << level.name << " channels " << channels << " frames " << frames;
            }
        }
    }
}

TEST_F(kernels, inverse_transform_gives_the_portable_values_at_every_block_size)
{
    for (const level_table& level : levels) {
        if (level.dsp.mdct_backward == portable.mdct_backward)
            continue;
        for (int n = 64; n <= 8192; n *= 2) {
            for (int round = 0; round < 6; ++round) {
                // The transform reads the first half and writes all n, in place
                // as the synthesis calls it.
                auto in = random_values(rng, n, round % 3 != 0);
                std::vector<ogg_int32_t> a = in, b = in;
                portable.mdct_backward(n, a.data(), a.data());
                level.dsp.mdct_backward(n, b.data(), b.data());
                ASSERT_EQ(a, b) << level.name << " n " << n << " round " << round;
            }
        }
    }
}

// The table holds what the level names, and each level's name is its own.
TEST(kernel_tables, each_level_fills_its_own_forms)
{
    tremor_dsp_table t;
    EXPECT_EQ(tremor_dsp_fill(&t, cpu_level_portable), cpu_level_portable);
    EXPECT_STREQ(t.name, "portable");
    EXPECT_EQ(t.couple, &tremor_couple_portable);
    EXPECT_EQ(t.mdct_backward, &tremor_mdct_backward_portable);
#if defined(__x86_64__)
    EXPECT_EQ(tremor_dsp_fill(&t, cpu_level_sse2), cpu_level_sse2);
    EXPECT_STREQ(t.name, "sse2");
    EXPECT_EQ(t.couple, &tremor_couple_sse2);
    EXPECT_EQ(t.pack16, &tremor_pack16_sse2);
    EXPECT_EQ(t.scale15, &tremor_scale15_portable);
    if (cpu_level_of_processor() >= cpu_level_avx2) {
        EXPECT_EQ(tremor_dsp_fill(&t, cpu_level_avx2), cpu_level_avx2);
        EXPECT_STREQ(t.name, "avx2");
        EXPECT_EQ(t.couple, &tremor_couple_avx2);
        EXPECT_EQ(t.line_factors, &tremor_line_factors_avx2);
        EXPECT_EQ(t.scale15, &tremor_scale15_avx2);
        EXPECT_EQ(t.window31, &tremor_window31_avx2);
        EXPECT_EQ(t.mdct_backward, &tremor_mdct_backward_avx2);
        EXPECT_EQ(t.pack16, &tremor_pack16_sse2);
        // Tremor has nothing above AVX2: asking for more gives its best.
        EXPECT_EQ(tremor_dsp_fill(&t, cpu_level_avx512), cpu_level_avx2);
        EXPECT_STREQ(t.name, "avx2");
    }
#endif
}

// Left to itself, a program on a processor with AVX2 decodes with AVX2: the
// output would be the same on a lower path, only slower, so nothing else
// would show it.
TEST(kernel_tables, the_automatic_path_is_avx2_where_the_processor_has_it)
{
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2"))
        GTEST_SKIP() << "this processor has no AVX2";
#else
    GTEST_SKIP() << "not an x86-64 build";
#endif
    run_settings settings;
    settings.unset_env = {"QUILLO_TREMOR_SIMD", "QUILLO_SIMD"};
    const run_result r = run_program({QUILLO_DUMP_OURS, "/dev/null"}, settings);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("simd path: avx2\n"), std::string::npos) << r.err;
    // And a lower path is taken only when asked for, by Tremor's own
    // variable or by the one for every module.
    for (const char* asked : {"QUILLO_TREMOR_SIMD=sse2", "QUILLO_SIMD=sse2"}) {
        settings.env = {asked};
        EXPECT_NE(run_program({QUILLO_DUMP_OURS, "/dev/null"}, settings).err.find("simd path: sse2\n"),
                  std::string::npos)
            << asked;
    }
}

}  // namespace
