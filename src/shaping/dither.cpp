// Stand-in until dither lands: plain rounding onto the output grid.
#include "shaping/dither.h"

#include "frontend/quantiser.h"

namespace {
struct {
    double round_offset;
    int64_t quant_mask;
} stub_state{32767.5, ~int64_t(0) << 16};
}  // namespace

void dither_init(int bits, int)
{
    stub_state.round_offset = ((int32_t(1) << (32 - bits)) - 1) * 0.5;
    stub_state.quant_mask = static_cast<int64_t>(~uint64_t(0) << (32 - bits));
}

int64_t dither_apply(int, int, double x)
{
    return round_to_int64(x, stub_state.round_offset) & stub_state.quant_mask;
}
