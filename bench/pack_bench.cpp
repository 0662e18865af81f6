// Interleaving one full decoded block (4096 stereo frames) into the output
// words of 16-bit and 24-bit files: the last step of the per-sample path.

#include "output/sample_pack.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

const unsigned block_frames = 4096;
const unsigned block_channels = 2;

// Packs a block of values already quantised to the format's range (a
// stand-in for what the decode loop hands over) into a buffer that lives
// across iterations, as the numbers would otherwise mostly measure malloc.
void pack_block(benchmark::State& state)
{
    const unsigned format_code = static_cast<unsigned>(state.range(0));
    const int shift = format_code == 2 ? 16 : 8;  // 16-bit or 24-bit values
    std::vector<std::vector<int32_t>> values(block_channels, std::vector<int32_t>(block_frames));
    uint32_t seed = 12345;
    for (auto& channel : values) {
        for (int32_t& v : channel) {
            seed = seed * 1664525u + 1013904223u;
            v = static_cast<int32_t>(seed) >> shift;
        }
    }
    int32_t* channels[block_channels] = {values[0].data(), values[1].data()};
    std::vector<int32_t> packed(block_frames * block_channels);  // room for 4-byte words

    for (auto _ : state) {
        benchmark::DoNotOptimize(
            pack_samples(channels, packed.data(), block_channels, block_frames, format_code));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * block_frames * block_channels);
    state.SetLabel(format_code == 2 ? "16-bit" : "24-bit");
}

}  // namespace

BENCHMARK(pack_block)->Name("pack_samples")->Arg(2)->Arg(3);
