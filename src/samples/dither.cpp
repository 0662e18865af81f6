/*
 * Rounds sample blocks to a chosen bit depth, adding noise first so that the rounding error does
 * not follow the signal. dither_init derives step, noise level and filter from depth and type, and
 * must run before a block. dither_quantise_block then calls the function in dither_dsp, picked for
 * the processor at start-up. Type 0 adds differences of successive noise values; other types
 * filter noise and rounding error through 16-entry histories per channel. Channels share one noise
 * sequence, so processing order is part of the result.
 */
#include "samples/dither.h"

#include <cstddef>
#include <cstring>

#include "samples/dither_steps.h"
#include "samples/rounding.h"

namespace {

// The 16 coefficients of each set: none, Light, Medium, Heavy.
constexpr float shaping_coefficients[4][16] = {
    {},
    {0.85018295f, 0.29089597f, -0.05021866f, -0.23545456f, -0.5836273f, -0.6703898f,
     -0.3856686f, -0.15218663f, -0.02577543f, 0.14119296f, 0.22398849f, 0.15401727f,
     0.05216161f, -0.0028223782f, -0.030427946f, -0.031097809f},
    {1.788276f, 0.9550821f, -0.18447627f, -0.44198126f, -0.88404053f, -1.4221891f,
     -1.0203756f, -0.34861755f, -0.1149023f, 0.124988995f, 0.38065886f, 0.3188349f,
     0.10486839f, -0.031053618f, -0.06450525f, -0.029391984f},
    {2.8907213f, 2.6893282f, 0.2108336f, -0.9838507f, -1.1104783f, -2.1895409f,
     -2.3649802f, -0.9548413f, -0.23924057f, -0.13865235f, 0.43587843f, 0.6590326f,
     0.24361816f, -0.0023597495f, 0.018441666f, 0.01722946f},
};

struct tripled_sets {
    float v[4][48];
};

// Each set three times in a row, so that 16 entries from any start 0..31
// read without wrapping.
constexpr tripled_sets triple_sets()
{
    tripled_sets t{};
    for (int s = 0; s < 4; ++s)
        for (int n = 0; n < 48; ++n)
            t.v[s][n] = shaping_coefficients[s][n % 16];
    return t;
}

constexpr tripled_sets tripled = triple_sets();

}  // namespace

const uint8_t amplitude_table[10] = {92, 92, 88, 84, 81, 78, 74, 67, 0, 0};

const float (&shaping_sets)[4][48] = tripled.v;

int32_t noise_next(dither_state* state)
{
    return noise_step(state->noise_reg_a, state->noise_reg_b);
}

double noise_rect(dither_state* state, double a)
{
    return static_cast<double>(noise_next(state)) * a;
}

// Draws two noise values where noise_rect draws one; sums near zero are likeliest and the peak
// doubles.
double noise_tri(dither_state* state, double a)
{
    // Two 32-bit values: their sum is exact in double.
    const double first = noise_next(state);
    const double second = noise_next(state);
    return (first + second) * a;
}

double dot16(const float* row, const float* coef)
{
    // Each product of two floats is exact in double; the sums go in index
    // order so that every build gives the same last bit.
    double sum = static_cast<double>(row[0]) * coef[0];
    for (int j = 1; j < 16; ++j)
        sum += static_cast<double>(row[j]) * coef[j];
    return sum;
}

// Clears the histories but leaves the noise registers and last_random as they are. The type is
// clamped for the table lookups only: dither_type keeps the given value, and just an exact 0
// selects the plain path.
void dither_init(dither_state* state, int bits, int type)
{
    const int t = type < 0 ? 0 : (type > 3 ? 3 : type);
    // At 16 bits type 0 gives index 5 and so 78, type 3 gives 2 and so 88; 8 bits clamps to 0, and
    // 24 bits to 9, whose zero entry turns the noise off.
    int index = bits - t - 11;
    index = index < 0 ? 0 : (index > 9 ? 9 : index);

    for (int c = 0; c < dither_max_channels; ++c) {
        for (int j = 0; j < 16; ++j) {
            state->error_history[c][j] = 0.0f;
            state->dither_history[c][j] = 0.0f;
        }
    }
    state->shaping_set = shaping_sets[t];
    for (int n = 0; n < 48; ++n)
        state->window_pairs[n][0] = state->window_pairs[n][1] = state->shaping_set[n];
    // One output step is 2^(32 - bits): at 16 bits the step is 65536 and the offset 32767.5. The
    // mask rounds down, for negative values too, and the offset makes that the nearest step: 40000
    // becomes 72767.5, then 65536.
    state->quant_mask = static_cast<int64_t>(~uint64_t(0) << (32 - bits));
    state->round_offset = ((int32_t(1) << (32 - bits)) - 1) * 0.5;
    // One noise draw peaks at the table's percentage of half a step: at 16 bits with 78, 2^31 *
    // 0.78 / 65536 is about 25559, against a half step of 32768.
    state->amplitude = static_cast<float>(amplitude_table[index] * 0.01 /
                                          static_cast<double>(int64_t(1) << bits));
    state->dither_type = type;
}

// Saves what dithering changes, so that a block can be repeated with identical noise. The settings
// made by dither_init are not saved; restore into a state set up the same way.
void dither_mark_take(const dither_state* state, int channels, dither_mark* mark)
{
    mark->histories.resize(static_cast<size_t>(channels) * 32);
    mark->last_random.resize(static_cast<size_t>(channels));
    float* h = mark->histories.data();
    for (int c = 0; c < channels; ++c, h += 32) {
        std::memcpy(h, state->error_history[c], 16 * sizeof(float));
        std::memcpy(h + 16, state->dither_history[c], 16 * sizeof(float));
    }
    // An empty vector may give a null pointer, which memcpy must not get even for zero bytes.
    if (channels > 0)
        std::memcpy(mark->last_random.data(), state->last_random, static_cast<size_t>(channels) * sizeof(int32_t));
    mark->noise_reg_a = state->noise_reg_a;
    mark->noise_reg_b = state->noise_reg_b;
}

// channels must not exceed the count the mark was taken with, or the reads run past its vectors.
void dither_mark_restore(dither_state* state, int channels, const dither_mark& mark)
{
    const float* h = mark.histories.data();
    for (int c = 0; c < channels; ++c, h += 32) {
        std::memcpy(state->error_history[c], h, 16 * sizeof(float));
        std::memcpy(state->dither_history[c], h + 16, 16 * sizeof(float));
    }
    if (channels > 0)
        std::memcpy(state->last_random, mark.last_random.data(), static_cast<size_t>(channels) * sizeof(int32_t));
    state->noise_reg_a = mark.noise_reg_a;
    state->noise_reg_b = mark.noise_reg_b;
}

int64_t dither_apply(dither_state* state, int channel, int position, double x)
{
    const double amplitude = state->amplitude;

    if (state->dither_type == 0) {
        const double r = noise_rect(state, amplitude);
        // Subtracting the previous noise value moves the noise towards high frequencies; only its
        // whole part is kept for the next sample.
        const double d = r - static_cast<double>(state->last_random[channel]);
        state->last_random[channel] = static_cast<int32_t>(r);
        const double y = d + x;
        return round_to_int64(y, state->round_offset) & state->quant_mask;
    }

    // The window of 16 coefficients from the position weighs history slot j
    // with c[(position + j) mod 16]; slot w is the one written now.
    const float* window = state->shaping_set + position;
    // Slot w holds the oldest entry, weighed with c[15] until it is overwritten after its sum.
    // Position 3 writes slot 12; position 4 weighs that slot with c[0] and position 5 with c[1],
    // so entries age without being moved.
    const int w = 15 - (position & 15);
    float* dither_row = state->dither_history[channel];
    float* error_row = state->error_history[channel];

    const double r = noise_tri(state, amplitude);
    const double p = dot16(dither_row, window);
    const double b = r - p;
    dither_row[w] = static_cast<float>(b);
    const double v = b + x;
    const double f = dot16(error_row, window);
    const int64_t q = round_to_int64(f + v, state->round_offset) & state->quant_mask;
    // The error is measured against v, before the feedback f was added, so the rounding error
    // passes through the same recursive filter as the noise in b.
    error_row[w] = static_cast<float>(v - static_cast<double>(q));
    return q;
}

// Runs the type 0 steps of dither_apply over one channel, with noise fetched in batches. Registers
// and previous noise live in locals and must be stored back, or the next channel would repeat this
// noise.
void plain_run_portable(dither_state* state, int channel, int32_t* s, int frames, const output_steps& o)
{
    const double amplitude = state->amplitude;
    uint32_t a = state->noise_reg_a;
    uint32_t b = state->noise_reg_b;
    int32_t previous = state->last_random[channel];
    int32_t values[24];
    for (int i0 = 0; i0 < frames; i0 += 24) {
        const int n = frames - i0 < 24 ? frames - i0 : 24;
        noise_fill(a, b, values, n);
        for (int k = 0; k < n; ++k) {
            const double r = static_cast<double>(values[k]) * amplitude;
            const double d = r - static_cast<double>(previous);
            previous = static_cast<int32_t>(r);
            int32_t& v = s[i0 + k];
            v = to_output(round_to_int64(d + scaled(v, o), state->round_offset) & state->quant_mask, o);
        }
    }
    state->noise_reg_a = a;
    state->noise_reg_b = b;
    state->last_random[channel] = previous;
}

// On false, k may already be partly written, so use it only after true.
bool plain_constants_for(const dither_state& state, const output_steps& o, plain_constants* k)
{
    const double factor = o.grid * o.scale;
    if (!(factor - factor == 0.0))  // infinite or not a number
        return false;
    // Mask and offset must both belong to this shift: 16 needs -65536 and 32767.5.
    if (o.shift < 0 || o.shift > 24 || state.quant_mask != -(int64_t(1) << o.shift))
        return false;
    const double step = static_cast<double>(int64_t(1) << o.shift);
    if (state.round_offset != (step - 1.0) / 2.0)
        return false;
    k->factor = factor;
    k->lowest = static_cast<double>(o.lower_limit) * step;
    k->highest = static_cast<double>(o.upper_limit) * step;
    if (!(k->lowest >= -2147483648.0 && k->highest <= 2147483648.0 && k->lowest <= k->highest))
        return false;
    k->base = round_magic + state.round_offset;
    k->shift = o.shift;
    // round_magic is a multiple of 2^31, so shifting its pattern loses no
    // bit and the difference of the shifted patterns is the quotient.
    uint64_t magic_bits;
    std::memcpy(&magic_bits, &round_magic, sizeof magic_bits);
    k->bias = static_cast<uint32_t>(magic_bits >> o.shift);
    k->amplitude = state.amplitude;
    return true;
}

void dither_block_portable(dither_state* state, int32_t* const* samples, int channels, int frames,
                           const output_steps& o)
{
    if (state->dither_type == 0) {
        for (int c = 0; c < channels; ++c)
            plain_run_portable(state, c, samples[c], frames, o);
        return;
    }
    // The position restarts in each block but runs on between channels: with 100 frames, channel 1
    // starts at 4. Block length therefore affects the result.
    int position = 0;
    for (int c = 0; c < channels; ++c) {
        int32_t* s = samples[c];
        for (int i = 0; i < frames; ++i) {
            if (position > 31)
                position = 0;
            s[i] = to_output(dither_apply(state, c, position, scaled(s[i], o)), o);
            ++position;
        }
    }
}

dither_dsp_table dither_dsp = {cpu_level_portable, "portable", dither_block_portable};

// Each supported level overwrites the one before, so the tests must stay in ascending order. The
// level returned can be lower than the one asked for.
cpu_level dither_dsp_fill(dither_dsp_table* dsp, cpu_level level)
{
    const cpu_level processor = cpu_level_of_processor();
    if (level > processor)
        level = processor;
    *dsp = {cpu_level_portable, "portable", dither_block_portable};
#if QUILLO_DITHER_SSE2
    if (level >= cpu_level_sse2)
        *dsp = {cpu_level_sse2, "sse2", dither_block_sse2};
#endif
#if QUILLO_DITHER_AVX2
    if (level >= cpu_level_avx2)
        *dsp = {cpu_level_avx2, "avx2", dither_block_avx2};
#endif
#if QUILLO_DITHER_AVX512
    if (level >= cpu_level_avx512)
        *dsp = {cpu_level_avx512, "avx512", dither_block_avx512};
#endif
    return dsp->level;
}

namespace {

// The table is filled while the program starts, before main and so before
// any thread dithers; it is only read after that.
[[maybe_unused]] const cpu_level dither_dsp_level = dither_dsp_fill(&dither_dsp, cpu_level_wanted(nullptr));

}  // namespace

const char* dither_simd_path() { return dither_dsp.name; }

// Works in place; channels must not exceed dither_max_channels. An empty block draws no noise.
void dither_quantise_block(dither_state* state, int32_t* const* samples, int channels, int frames,
                           double scale, const output_format& format, sample_grid grid, bool narrow)
{
    if (frames <= 0 || channels <= 0)
        return;
    const output_steps o{format.divisor_shift, format.lower_limit, format.upper_limit, scale, grid_factor(grid),
                         narrow && grid == sample_grid::decoded16};
    dither_dsp.block(state, samples, channels, frames, o);
}
