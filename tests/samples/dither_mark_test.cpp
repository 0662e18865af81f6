// Putting the dither state back to a mark: after a refused write the next
// file's dither must start where the stream stopped, so dithering on from a
// restored mark gives what dithering on from the marked state gave.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "samples/dither.h"
#include "samples/output_format.h"

namespace {

// Three blocks of a 6-channel stream through the chosen block path; the
// values of each.
std::vector<int32_t> dither_blocks(dither_state* st, int channels, uint32_t seed)
{
    std::vector<int32_t> all;
    for (int frames : {1024, 37, 576}) {
        std::vector<std::vector<int32_t>> rows(static_cast<size_t>(channels));
        std::vector<int32_t*> ptrs;
        for (auto& row : rows) {
            for (int i = 0; i < frames; ++i) {
                seed = seed * 1664525u + 1013904223u;
                row.push_back(static_cast<int32_t>(seed) >> 16);
            }
            ptrs.push_back(row.data());
        }
        dither_quantise_block(st, ptrs.data(), channels, frames, 0.9, *output_format_lookup(2));
        for (const auto& row : rows)
            all.insert(all.end(), row.begin(), row.end());
    }
    return all;
}

TEST(dither_mark, restoring_gives_the_marked_states_values_again)
{
    for (int type : {0, 1, 3}) {
        std::unique_ptr<dither_state> st(new dither_state);
        dither_init(st.get(), 16, type);
        const int channels = 6;
        dither_blocks(st.get(), channels, 1);  // some history first
        dither_mark mark;
        dither_mark_take(st.get(), channels, &mark);
        const std::vector<int32_t> first = dither_blocks(st.get(), channels, 2);
        dither_mark_restore(st.get(), channels, mark);
        EXPECT_EQ(dither_blocks(st.get(), channels, 2), first) << "type " << type;
    }
}

}  // namespace
