#include "speakers.h"

#include <cmath>
#include <cstring>
#include <sstream>

namespace test_support {

namespace {

// The standard layouts, as words; index 0 is unused.
const char* const vorbis_layouts[] = {
    nullptr,
    "M",
    "FL FR",
    "FL FC FR",
    "FL FR RL RR",
    "FL FC FR RL RR",
    "FL FC FR RL RR LFE",
    "FL FC FR SL SR RC LFE",
    "FL FC FR SL SR RL RR LFE",
};
const char* const wave_layouts[] = {
    nullptr,
    "M",
    "FL FR",
    "FL FR FC",
    "FL FR RL RR",
    "FL FR FC RL RR",
    "FL FR FC LFE RL RR",
    "FL FR FC LFE RC SL SR",
    "FL FR FC LFE RL RR SL SR",
};
// 6.1 has no order of ALSA's own: the player puts its sides where 5.1 has
// its surrounds and the rear centre last.
const char* const alsa_layouts[] = {
    nullptr,
    "M",
    "FL FR",
    "FL FR FC",
    "FL FR RL RR",
    "FL FR RL RR FC",
    "FL FR RL RR FC LFE",
    "FL FR SL SR FC LFE RC",
    "FL FR RL RR FC LFE SL SR",
};

// Tone fixtures: channel c holds a tone of base_hz(channels) * (c + 1), and
// whole periods of every tone fit the analysed stretch, so none leaks into
// another's bin. The encoder keeps only the lowest frequencies of a 5.1
// file's LFE channel (its last), so there every tone stays below 150 Hz.
double base_hz(int channels) { return channels == 6 ? 20 : 300; }
constexpr double tone_rate = 44100;
constexpr size_t analysed_from = 4410, analysed_frames = 8820;

// A tone must have this many times the energy of any other in its column;
// through lossy coding, 8 bits and heavy dither the lead is still thousands.
constexpr double tone_lead = 100;

// Energy of one frequency in one column of interleaved samples, over the
// analysed frames.
double goertzel_energy(const std::vector<double>& samples, int channels, int channel, double hz)
{
    const double w = 2.0 * std::acos(-1.0) * hz / tone_rate;
    const double k = 2.0 * std::cos(w);
    const size_t stride = static_cast<size_t>(channels);
    double s1 = 0, s2 = 0;
    for (size_t j = analysed_from; j < analysed_from + analysed_frames; ++j) {
        const double s0 = samples[j * stride + static_cast<size_t>(channel)] + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - k * s1 * s2;
}

}  // namespace

std::vector<std::string> speakers(speaker_order order, int channels)
{
    std::vector<std::string> names;
    if (channels >= 1 && channels <= 8) {
        const char* const* table = order == speaker_order::vorbis ? vorbis_layouts
                                   : order == speaker_order::wave ? wave_layouts
                                                                  : alsa_layouts;
        std::istringstream words(table[channels]);
        for (std::string w; words >> w;)
            names.push_back(w);
    } else {
        for (int c = 0; c < channels; ++c)
            names.push_back(std::to_string(c + 1));
    }
    return names;
}

std::vector<size_t> speaker_moves(int channels, speaker_order from, speaker_order to)
{
    const std::vector<std::string> a = speakers(from, channels), b = speakers(to, channels);
    std::vector<size_t> moves;
    for (const std::string& name : a) {
        size_t at = 0;
        while (at < b.size() && b[at] != name)
            ++at;
        moves.push_back(at);
    }
    return moves;
}

std::vector<int16_t> reordered(const std::vector<int16_t>& samples, int channels, speaker_order from,
                               speaker_order to)
{
    const std::vector<size_t> moves = speaker_moves(channels, from, to);
    const size_t n = static_cast<size_t>(channels);
    std::vector<int16_t> out(samples.size());
    for (size_t frame = 0; frame + n <= samples.size(); frame += n)
        for (size_t c = 0; c < n; ++c)
            out[frame + moves[c]] = samples[frame + c];
    return out;
}

std::vector<double> wav_samples(const std::string& data, int format_code)
{
    const size_t width = format_code == 1 ? 1 : format_code == 2 ? 2 : format_code == 3 ? 3 : 4;
    std::vector<double> out;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data.data());
    for (size_t i = 0; i + width <= data.size(); i += width) {
        uint32_t v = 0;
        for (size_t b = 0; b < width; ++b)
            v |= static_cast<uint32_t>(p[i + b]) << (8 * b);
        double x;
        if (format_code == 1) {
            x = (static_cast<double>(v) - 128.0) / 128.0;
        } else if (format_code == 5) {
            float f;
            std::memcpy(&f, &v, 4);
            x = f;
        } else {
            const int shift = static_cast<int>(32 - 8 * width);
            x = static_cast<double>(static_cast<int32_t>(v << shift)) / 2147483648.0;
        }
        out.push_back(x);
    }
    return out;
}

std::vector<std::string> tone_fixture_options(int channels, size_t frames)
{
    return {"--channels", std::to_string(channels), "--rate", "44100", "--signal", "tone", "--frequency",
            std::to_string(base_hz(channels)), "--frames", std::to_string(frames)};
}

std::vector<int16_t> tone_frames(int channels, size_t frames, speaker_order order)
{
    const size_t n = static_cast<size_t>(channels);
    const std::vector<size_t> moves = speaker_moves(channels, speaker_order::vorbis, order);
    std::vector<int16_t> out(frames * n);
    const double two_pi = 2.0 * std::acos(-1.0);
    for (size_t j = 0; j < frames; ++j) {
        for (size_t c = 0; c < n; ++c) {
            const double hz = base_hz(channels) * static_cast<double>(c + 1);
            const double x = std::sin(two_pi * hz * static_cast<double>(j) / tone_rate);
            out[j * n + moves[c]] = static_cast<int16_t>(std::lround(16384.0 * x));
        }
    }
    return out;
}

::testing::AssertionResult tones_in_order(const std::vector<double>& samples, int channels, speaker_order order)
{
    const size_t n = static_cast<size_t>(channels);
    if (channels < 1 || samples.size() < (analysed_from + analysed_frames) * n)
        return ::testing::AssertionFailure() << "too few samples: " << samples.size();
    const std::vector<size_t> moves = speaker_moves(channels, speaker_order::vorbis, order);
    const std::vector<std::string> names = speakers(order, channels);
    std::ostringstream wrong;
    for (size_t decoded = 0; decoded < n; ++decoded) {
        const int column = static_cast<int>(moves[decoded]);
        // The energy of every channel's tone in this column; the decoded
        // channel's own must lead all the others.
        std::vector<double> energy;
        for (size_t c = 0; c < n; ++c) {
            const double hz = base_hz(channels) * static_cast<double>(c + 1);
            energy.push_back(goertzel_energy(samples, channels, column, hz));
        }
        size_t loudest = 0, loudest_other = decoded == 0 && n > 1 ? 1 : 0;
        for (size_t c = 0; c < n; ++c) {
            if (energy[c] > energy[loudest])
                loudest = c;
            if (c != decoded && energy[c] > energy[loudest_other])
                loudest_other = c;
        }
        const double other = n > 1 ? energy[loudest_other] : 0;
        if (energy[decoded] > tone_lead * other && energy[decoded] > 0)
            continue;
        wrong << "\n  column " << column << " (" << names[static_cast<size_t>(column)]
              << ") should carry the tone of decoded channel " << decoded << " but ";
        if (loudest == decoded)
            wrong << "leads by only " << (other > 0 ? energy[decoded] / other : 0.0) << " times";
        else
            wrong << "carries that of decoded channel " << loudest;
    }
    if (!wrong.str().empty())
        return ::testing::AssertionFailure() << "tones out of place:" << wrong.str();
    return ::testing::AssertionSuccess();
}

}  // namespace test_support
