#include "frontend/codec_probe.h"

#include <cstdio>
#include <cstring>

namespace {

// An Ogg page's fixed header: the capture pattern, version, flags, granule
// position, serial number, page number, checksum, then the count of lacing
// values and the values themselves.
constexpr size_t fixed_header = 27;

struct signature {
    const char* bytes;
    size_t size;
    const char* codec;
};

// The first packet of each codec's stream begins so.
const signature signatures[] = {
    {"OpusHead", 8, "Opus"},
    {"\x7f" "FLAC", 5, "FLAC"},
    {"Speex   ", 8, "Speex"},
    {"\x80" "theora", 7, "Theora"},
};

}  // namespace

input_kind probe_input(const unsigned char* bytes, size_t size, const char** codec)
{
    if (size == 0)
        return input_kind::empty;
    if (size < fixed_header || std::memcmp(bytes, "OggS", 4) != 0)
        return input_kind::unknown;
    const size_t lacing = bytes[26];
    const size_t body = fixed_header + lacing;
    if (body > size)
        return input_kind::unknown;
    for (const signature& s : signatures) {
        if (body + s.size <= size && std::memcmp(bytes + body, s.bytes, s.size) == 0) {
            *codec = s.codec;
            return input_kind::other_ogg;
        }
    }
    return input_kind::unknown;
}

input_kind probe_input_file(const char* path, const char** codec)
{
    FILE* f = std::fopen(path, "rb");
    if (!f)
        return input_kind::unknown;
    unsigned char bytes[512];
    const size_t size = std::fread(bytes, 1, sizeof bytes, f);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    return failed ? input_kind::unknown : probe_input(bytes, size, codec);
}
