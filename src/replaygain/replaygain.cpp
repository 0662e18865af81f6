#include "replaygain/replaygain.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "replaygain/header_reader.h"
#include "text/console_text.h"

namespace {

// The gains and peaks found in one file's comments; 0.0 counts as absent.
struct replaygain_tags {
    double track_gain = 0.0;  // decibels
    double track_peak = 0.0;  // linear, 1.0 = digital full scale
    double album_gain = 0.0;  // decibels
    double album_peak = 0.0;  // linear, 1.0 = digital full scale
};

// One recognised tag: the comment prefix ("=" included) and the value it sets.
struct tag_prefix {
    const char* text;                // upper case
    int length;                      // characters in text
    double replaygain_tags::*value;  // the value it sets
};

// Tried in this order; the first that matches decides.
const tag_prefix prefixes[] = {
    {"RG_PEAK=", 8, &replaygain_tags::track_peak},
    {"REPLAYGAIN_TRACK_PEAK=", 22, &replaygain_tags::track_peak},
    {"RG_RADIO=", 9, &replaygain_tags::track_gain},
    {"REPLAYGAIN_TRACK_GAIN=", 22, &replaygain_tags::track_gain},
    {"RG_AUDIOPHILE=", 14, &replaygain_tags::album_gain},
    {"REPLAYGAIN_ALBUM_GAIN=", 22, &replaygain_tags::album_gain},
    {"REPLAYGAIN_ALBUM_PEAK=", 22, &replaygain_tags::album_peak},
};

// Room for a value text: 15 characters and the NUL; a longer text is cut.
constexpr int value_size = 16;

// The comparison ends at the first difference, so it never reads past the
// comment's NUL: a comment shorter than the prefix does not match.
bool starts_with_folded(const char* comment, const tag_prefix& prefix)
{
    for (int i = 0; i < prefix.length; ++i) {
        if (std::toupper(static_cast<unsigned char>(comment[i])) !=
            std::toupper(static_cast<unsigned char>(prefix.text[i])))
            return false;
    }
    return true;
}

double read_value(const char* text)
{
    char value[value_size];
    int n = 0;
    while (n < value_size - 1 && text[n] != '\0') {
        value[n] = text[n];
        ++n;
    }
    value[n] = '\0';
    return std::atof(value);
}

void scan_comments(const vorbis_comment* vc, replaygain_tags* tags)
{
    if (!vc || vc->comments <= 0 || !vc->user_comments)
        return;
    for (int i = 0; i < vc->comments; ++i) {
        const char* comment = vc->user_comments[i];
        if (!comment)
            break;
        for (const tag_prefix& prefix : prefixes) {
            if (starts_with_folded(comment, prefix)) {
                tags->*prefix.value = read_value(comment + prefix.length);
                break;
            }
        }
    }
}

// The gain's factor, held down so that a peak of the given height stays
// within 32767 steps of a 16-bit sample.
double protected_gain(double gain, double peak)
{
    const double p = peak * 32767.0;
    const double g = std::pow(10.0, gain * 0.05);
    const double l = 32767.0 / (p + 1.0);
    if (l > g)
        return g;
    return (1.0 / g) * l * g;
}

double album_step(const replaygain_tags& tags, double scale)
{
    if (tags.album_peak != 0.0)
        return protected_gain(tags.album_gain, tags.album_peak);
    if (tags.album_gain != 0.0) {
        if (tags.track_peak != 0.0)
            return protected_gain(tags.album_gain, tags.track_peak);
        return std::pow(10.0, tags.album_gain * 0.05);
    }
    return scale;
}

double track_step(const replaygain_tags& tags, double scale)
{
    if (tags.track_peak != 0.0)
        return protected_gain(tags.track_gain, tags.track_peak);
    if (tags.track_gain != 0.0)
        return std::pow(10.0, tags.track_gain * 0.05);
    return scale;
}

}  // namespace

double replaygain_scale_from_comments(const vorbis_comment* vc, int album, int radio)
{
    replaygain_tags tags;
    double scale = 1.0;
    scan_comments(vc, &tags);
    if (album)
        scale = album_step(tags, scale);
    if (radio)
        scale = track_step(tags, scale);
    return scale;
}

namespace {

// A tag can say anything ("1e400", "nan"); a factor that is not a number
// would turn every sample into one, so such a file plays unscaled.
double finite_scale(const char* name, double scale)
{
    if (std::isfinite(scale))
        return scale;
    std::fprintf(stderr, " ReplayGain factor of '%s' is not a finite number, using 1.0\n", console_name(name).c_str());
    return 1.0;
}

}  // namespace

double replaygain_scale_of_decoder(const char* name, const vorbis_comment* vc, int album, int radio)
{
    return finite_scale(name, replaygain_scale_from_comments(vc, album, radio));
}

double replaygain_scale(const char* path, int album, int radio)
{
    header_reader* reader = header_reader_new();
    if (!reader) {
        std::fputs("Out of memory\n", stderr);
        return 1.0;
    }
    FILE* file = std::fopen(path, "rb");
    if (!file) {
        std::fprintf(stderr, "Couldn't open file '%s'\n", console_name(path).c_str());
        header_reader_free(reader);
        return 1.0;
    }
    if (header_reader_open(reader, file) < 0) {
        std::fprintf(stderr, "Couldn't open file '%s' as vorbis: %s\n", console_name(path).c_str(),
                     header_reader_error(reader));
        header_reader_free(reader);
        std::fclose(file);
        return 1.0;
    }

    const double scale = finite_scale(path, replaygain_scale_from_comments(header_reader_comments(reader), album, radio));

    header_reader_free(reader);
    std::fclose(file);
    return scale;
}
