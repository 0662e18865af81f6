#include "decode/codec_probe.h"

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

// A Vorbis identification header: its type and signature, and its length.
const char vorbis_id[] = "\x01" "vorbis";
constexpr size_t vorbis_id_signature = 7;
constexpr size_t vorbis_id_size = 30;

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
    // A Vorbis stream's first page holds the identification header alone:
    // when that is whole (its packet as long as the format makes it), or
    // the file ends inside it, the headers are what is wrong. A shorter
    // packet that claims to be one is no Vorbis stream at all.
    if (lacing > 0 && body + vorbis_id_signature <= size &&
        std::memcmp(bytes + body, vorbis_id, vorbis_id_signature) == 0) {
        size_t first_packet = 0;
        for (size_t i = 0; i < lacing; ++i) {
            first_packet += bytes[fixed_header + i];
            if (bytes[fixed_header + i] < 255)
                break;
        }
        const bool page_cut = body + first_packet > size;
        if (page_cut || first_packet >= vorbis_id_size)
            return input_kind::vorbis_cut;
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
