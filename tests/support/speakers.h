// Speaker orders as the tests know them, named speaker by speaker (the
// decoder's Vorbis I order, the WAVE default order, ALSA's default order),
// and fixtures whose channels carry tones of their own, found again by
// speaker: the surround tests look for each tone where its speaker belongs.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

enum class speaker_order {
    vorbis,  // as the decoder gives them
    wave,    // WAV files, standard output, Windows wave-out
    alsa,    // what ALSA's devices take
};

// The speakers of a stream of that many channels in that order, one name each
// ("FL", "FC", "LFE", ...). A count with no standard order names its channels
// "1", "2", ... in every order.
std::vector<std::string> speakers(speaker_order order, int channels);

// For each channel of the from order, the channel of the to order that holds
// the same speaker.
std::vector<size_t> speaker_moves(int channels, speaker_order from, speaker_order to);

// Interleaved frames of the from order with their channels moved into the to
// order.
std::vector<int16_t> reordered(const std::vector<int16_t>& samples, int channels, speaker_order from,
                               speaker_order to);

// The samples of a WAV data chunk in format code 1 to 5 (unsigned 8-bit,
// 16-, 24-, 32-bit, float), as values of full scale 1.
std::vector<double> wav_samples(const std::string& data, int format_code);

// The fixture maker's options for a 44.1 kHz stream of that many channels and
// frames in which every channel carries a tone of its own (at least 0.3 s).
std::vector<std::string> tone_fixture_options(int channels, size_t frames);

// Interleaved 16-bit frames as a tone fixture's channels would decode
// without loss, each channel moved to its speaker's place in the order.
std::vector<int16_t> tone_frames(int channels, size_t frames, speaker_order order);

// Success when, in interleaved samples of a tone fixture (any scale), the
// column of every speaker of the order carries the tone of the decoded
// channel of that speaker, by a wide lead over every other channel's tone;
// the failure names each column that does not.
::testing::AssertionResult tones_in_order(const std::vector<double>& samples, int channels,
                                          speaker_order order);

}  // namespace test_support
