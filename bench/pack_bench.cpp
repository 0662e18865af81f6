// Interleaving one full decoded block (4096 stereo frames) into the bytes of
// 16-bit and 24-bit files: the last step of the per-sample path.

#include "output/sample_pack.h"
#include "samples/output_format.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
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
    std::vector<unsigned char> packed(block_frames * block_channels * 4);  // room for 4-byte samples
    const output_format& format = *output_format_lookup(static_cast<int>(format_code));

    for (auto _ : state) {
        pack_samples(channels, packed.data(), block_channels, block_frames, format);
        benchmark::DoNotOptimize(packed.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * block_frames * block_channels);
    state.SetLabel(format_code == 2 ? "16-bit" : "24-bit");
}

}  // namespace

BENCHMARK(pack_block)->Name("pack_samples")->Arg(2)->Arg(3);

// Float words from either grid: 32-bit grid values converted, or the
// floats' own bits (after quantising on the full grid) copied.
void pack_float_block(benchmark::State& state)
{
    const sample_grid grid = state.range(0) ? sample_grid::full : sample_grid::decoded16;
    std::vector<std::vector<int32_t>> values(block_channels, std::vector<int32_t>(block_frames));
    uint32_t seed = 12345;
    for (auto& channel : values) {
        for (int32_t& v : channel) {
            seed = seed * 1664525u + 1013904223u;
            const float f = static_cast<float>(static_cast<int32_t>(seed)) * 4.656612873077393e-10f;
            if (grid == sample_grid::full)
                std::memcpy(&v, &f, sizeof v);
            else
                v = static_cast<int32_t>(seed);
        }
    }
    int32_t* channels[block_channels] = {values[0].data(), values[1].data()};
    std::vector<unsigned char> packed(block_frames * block_channels * 4);
    for (auto _ : state) {
        pack_samples(channels, packed.data(), block_channels, block_frames, *output_format_lookup(5), grid);
        benchmark::DoNotOptimize(packed.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * block_frames * block_channels);
    state.SetLabel(grid == sample_grid::full ? "float, full grid" : "float, 16-bit grid");
}

BENCHMARK(pack_float_block)->Name("pack_samples_float")->ArgName("full")->Arg(0)->Arg(1);
