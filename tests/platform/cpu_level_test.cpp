// The program's one probe of the processor's SIMD level and its override:
// QUILLO_SIMD reaches every module with vector forms (our Tremor and the
// dither), QUILLO_TREMOR_SIMD still steers Tremor alone, a level above the
// processor's gives the processor's best, and a value that names no level
// counts as unset.
#include "platform/cpu_level.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "test_support.h"

using namespace test_support;

namespace {

const char* const level_names[] = {"portable", "sse2", "avx2", "avx512"};

struct choice_case {
    cpu_level processor;
    const char* own;     // the module's own variable's value, null for unset
    const char* shared;  // QUILLO_SIMD's
    cpu_level want;
};

void PrintTo(const choice_case& c, std::ostream* os)
{
    *os << "processor " << level_names[c.processor] << ", own " << (c.own ? c.own : "(unset)") << ", QUILLO_SIMD "
        << (c.shared ? c.shared : "(unset)");
}

const choice_case choice_cases[] = {
    // Unset: the processor's best.
    {cpu_level_avx512, nullptr, nullptr, cpu_level_avx512},
    {cpu_level_sse2, nullptr, nullptr, cpu_level_sse2},
    // A lower level is taken.
    {cpu_level_avx512, nullptr, "avx2", cpu_level_avx2},
    {cpu_level_avx2, nullptr, "sse2", cpu_level_sse2},
    {cpu_level_avx2, nullptr, "portable", cpu_level_portable},
    // A higher one gives the processor's: never code it cannot run.
    {cpu_level_avx2, nullptr, "avx512", cpu_level_avx2},
    {cpu_level_sse2, nullptr, "avx2", cpu_level_sse2},
    {cpu_level_portable, nullptr, "avx512", cpu_level_portable},
    {cpu_level_portable, "sse2", nullptr, cpu_level_portable},
    // The module's own variable comes first, either way round.
    {cpu_level_avx2, "sse2", nullptr, cpu_level_sse2},
    {cpu_level_avx2, "portable", "sse2", cpu_level_portable},
    {cpu_level_avx2, "sse2", "portable", cpu_level_sse2},
    {cpu_level_avx512, "avx512", "sse2", cpu_level_avx512},
    // A value that names no level counts as unset.
    {cpu_level_avx2, nullptr, "neon", cpu_level_avx2},
    {cpu_level_avx2, nullptr, "", cpu_level_avx2},
    {cpu_level_avx2, nullptr, "SSE2", cpu_level_avx2},
    {cpu_level_avx2, nullptr, "sse2 ", cpu_level_avx2},
    {cpu_level_avx2, "avx", "sse2", cpu_level_sse2},
    {cpu_level_avx2, "", nullptr, cpu_level_avx2},
};

class cpu_level_choice : public ::testing::TestWithParam<choice_case> {};

TEST_P(cpu_level_choice, takes_a_ceiling_from_the_environment)
{
    const choice_case c = GetParam();
    EXPECT_EQ(cpu_level_choose(c.processor, c.own, c.shared), c.want);
}

INSTANTIATE_TEST_SUITE_P(cases, cpu_level_choice, ::testing::ValuesIn(choice_cases));

// What the processor runs, asked here without the probe.
cpu_level processor_has()
{
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2"))
        return cpu_level_sse2;
    if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512vbmi2"))
        return cpu_level_avx2;
    return cpu_level_avx512;
#else
    return cpu_level_portable;
#endif
}

TEST(cpu_level_probe, finds_what_the_processor_has)
{
#if !defined(__x86_64__)
    GTEST_SKIP() << "not an x86-64 build";
#endif
    EXPECT_EQ(cpu_level_of_processor(), processor_has());
}

// The highest level each module has forms for in this build.
cpu_level tremor_top()
{
#if defined(__x86_64__)
    return cpu_level_avx2;
#else
    return cpu_level_portable;
#endif
}

cpu_level dither_top()
{
#if QUILLO_DITHER_AVX512
    return cpu_level_avx512;
#elif QUILLO_DITHER_SSE2
    return cpu_level_sse2;
#else
    return cpu_level_portable;
#endif
}

// The line a module prints when `asked` is its ceiling.
std::string path_line(const char* module, cpu_level asked, cpu_level top)
{
    return std::string(module) + ": " + level_names[std::min({asked, top, processor_has()})] + "\n";
}

// What simd_paths prints: both modules' paths, Tremor's only where our
// own Tremor is linked.
std::string paths(const std::vector<std::string>& env)
{
    run_settings settings;
    settings.unset_env = {"QUILLO_SIMD", "QUILLO_TREMOR_SIMD"};
    settings.env = env;
    const run_result r = run_program({QUILLO_SIMD_PATHS}, settings);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

struct reach_case {
    std::vector<std::string> env;
    cpu_level tremor;  // the ceiling each module should take
    cpu_level dither;
};

void PrintTo(const reach_case& c, std::ostream* os)
{
    if (c.env.empty())
        *os << "nothing set";
    for (const std::string& e : c.env)
        *os << e << " ";
}

const reach_case reach_cases[] = {
    {{}, cpu_level_avx512, cpu_level_avx512},
    {{"QUILLO_SIMD=portable"}, cpu_level_portable, cpu_level_portable},
    {{"QUILLO_SIMD=sse2"}, cpu_level_sse2, cpu_level_sse2},
    {{"QUILLO_SIMD=avx2"}, cpu_level_avx2, cpu_level_avx2},
    {{"QUILLO_SIMD=avx512"}, cpu_level_avx512, cpu_level_avx512},
    // The old variable steers Tremor alone, and comes first for it.
    {{"QUILLO_TREMOR_SIMD=sse2"}, cpu_level_sse2, cpu_level_avx512},
    {{"QUILLO_TREMOR_SIMD=portable"}, cpu_level_portable, cpu_level_avx512},
    {{"QUILLO_TREMOR_SIMD=sse2", "QUILLO_SIMD=portable"}, cpu_level_sse2, cpu_level_portable},
    // Values that name no level: as unset.
    {{"QUILLO_SIMD=neon"}, cpu_level_avx512, cpu_level_avx512},
    {{"QUILLO_SIMD="}, cpu_level_avx512, cpu_level_avx512},
    {{"QUILLO_TREMOR_SIMD=fast", "QUILLO_SIMD=sse2"}, cpu_level_sse2, cpu_level_sse2},
};

class simd_override : public ::testing::TestWithParam<reach_case> {};

// The variable reaches every module with vector forms: each reports the
// path it took, and a lower level asked for is the one it runs.
TEST_P(simd_override, reaches_every_module)
{
    const reach_case c = GetParam();
    std::string want = path_line("dither", c.dither, dither_top());
    if (std::string(QUILLO_TREMOR_KIND) == "own")
        want = path_line("tremor", c.tremor, tremor_top()) + want;
    EXPECT_EQ(paths(c.env), want);
}

INSTANTIATE_TEST_SUITE_P(cases, simd_override, ::testing::ValuesIn(reach_cases));

// Left to itself, the dither runs AVX-512 where the processor has AVX-512F
// and VBMI2, else AVX2 where it has that: the output would be the same on a
// lower path, only slower, so nothing else would show it.
TEST(simd_override, the_automatic_dither_path_is_the_processors_best)
{
#if !QUILLO_DITHER_AVX512
    GTEST_SKIP() << "this build has no AVX2 or AVX-512 dither path";
#endif
    const std::string out = paths({});
    if (processor_has() == cpu_level_avx512)
        EXPECT_NE(out.find("dither: avx512\n"), std::string::npos) << out;
    else if (processor_has() == cpu_level_avx2)
        EXPECT_NE(out.find("dither: avx2\n"), std::string::npos) << out;
    else
        EXPECT_NE(out.find("dither: sse2\n"), std::string::npos) << out;
}

}  // namespace
