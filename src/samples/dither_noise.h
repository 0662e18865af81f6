// The dither's random generator: two linear shift registers, one feeding
// bits in at the top and one at the bottom, each feedback bit the parity of a
// few tapped bits. noise_step() is the definition, one step per value; the
// word-wide forms take up to 25 steps at once and give the same values and
// leave the same registers.
#pragma once

#include <cstdint>

// Entry i is 1 when i has an odd number of one bits.
extern const uint8_t parity_table[256];

// The helpers below have internal linkage on purpose: the AVX2 file compiles
// them with AVX2 instructions, and a copy of theirs must never stand in for
// another file's at link time.
namespace {

// One generator step: the next random value.
inline int32_t noise_step(uint32_t& a, uint32_t& b)
{
    b = (b >> 1) | (uint32_t(parity_table[b & 0xF5]) << 31);
    a = (a << 1) | parity_table[(a >> 25) & 0x63];
    return static_cast<int32_t>(a ^ b);
}

// The registers over the next n steps (n up to 25) at once. Up to 25
// steps, every bit a step taps is still one of the starting bits (b's taps
// move down from bits 0..7, a's from bits 25..31), so the n feedback bits
// can be formed side by side: bit k of b ^ b>>2 ^ b>>4 ^ b>>5 ^ b>>6 ^ b>>7
// is the parity of b's bits k, k+2 and k+4 to k+7, which parity_table gives
// for (b >> k) & 0xF5 at step k + 1; bit k of a ^ a>>1 ^ a>>5 ^ a>>6 is the
// parity of a's bits k, k+1, k+5 and k+6, which the table gives for
// ((a << (25 - k)) >> 25) & 0x63 at step 26 - k. (With u = b ^ b>>1,
// b>>4 ^ b>>5 ^ b>>6 ^ b>>7 is (u ^ u>>2) >> 4; with u = a ^ a>>1, the four
// terms of a are u ^ u>>5.)
struct noise_words {
    uint64_t a;  // a above its n new bits: step i leaves a as the low 32 bits of a >> (n - i)
    uint64_t b;  // b's n new bits above it: step i leaves b as the low 32 bits of b >> i
};

// The next n steps of the registers, which move on by n.
template <int n>
inline noise_words noise_take(uint32_t& a, uint32_t& b)
{
    static_assert(n >= 1 && n <= 25, "the taps of at most 25 steps lie in the starting bits");
    constexpr uint32_t new_bits = (uint32_t(1) << n) - 1;
    const uint32_t ub = b ^ (b >> 1);
    const uint32_t fb = (b ^ (b >> 2) ^ ((ub ^ (ub >> 2)) >> 4)) & new_bits;
    const uint32_t ua = a ^ (a >> 1);
    const uint32_t fa = ((ua ^ (ua >> 5)) >> (26 - n)) & new_bits;
    const noise_words w{(uint64_t(a) << n) | fa, (uint64_t(fb) << 32) | b};
    a = static_cast<uint32_t>(w.a);
    b = static_cast<uint32_t>(w.b >> n);
    return w;
}

// The next sixteen steps: the vector forms take them as two or four lanes'
// worth.
inline noise_words noise_take16(uint32_t& a, uint32_t& b)
{
    return noise_take<16>(a, b);
}

// Value i (1 to n) of the n steps of w.
template <int n>
inline int32_t noise_value(const noise_words& w, int i)
{
    return static_cast<int32_t>(static_cast<uint32_t>(w.a >> (n - i)) ^ static_cast<uint32_t>(w.b >> i));
}

}  // namespace

// The next n values into values[0..n-1], 24 steps at a time.
void noise_fill(uint32_t& a, uint32_t& b, int32_t* values, int n);

// Moves the generator on by n steps.
void noise_skip(uint32_t& a, uint32_t& b, int64_t n);
