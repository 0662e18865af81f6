#include "output/channel_order.h"

namespace {

// Vorbis I order -> WAVE default order (FL, FR, FC, LFE, back, SL, SR):
//   3: L, C, R                          -> L, R, C
//   5: FL, C, FR, RL, RR                -> FL, FR, C, RL, RR
//   6: FL, C, FR, RL, RR, LFE           -> FL, FR, C, LFE, RL, RR
//   7: FL, C, FR, SL, SR, RC, LFE       -> FL, FR, C, LFE, RC, SL, SR
//   8: FL, C, FR, SL, SR, RL, RR, LFE   -> FL, FR, C, LFE, RL, RR, SL, SR
constexpr unsigned char slots_3[] = {0, 2, 1};
constexpr unsigned char slots_5[] = {0, 2, 1, 3, 4};
constexpr unsigned char slots_6[] = {0, 2, 1, 4, 5, 3};
constexpr unsigned char slots_7[] = {0, 2, 1, 5, 6, 4, 3};
constexpr unsigned char slots_8[] = {0, 2, 1, 6, 7, 4, 5, 3};

// Indexed by the channel count.
constexpr const unsigned char* wave_slots[] = {nullptr, nullptr, nullptr, slots_3, nullptr,
                                               slots_5, slots_6, slots_7, slots_8};

}  // namespace

const unsigned char* channel_order_wave_slots(unsigned channels)
{
    return channels < sizeof wave_slots / sizeof wave_slots[0] ? wave_slots[channels] : nullptr;
}
