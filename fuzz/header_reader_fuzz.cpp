// Fuzz target: the header reader over arbitrary bytes, then the ReplayGain
// scan over whatever comments it found, in every mode. The reader must open
// or fail with a text, never crash, leak or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "memory_source.h"
#include "replaygain/header_reader.h"
#include "replaygain/replaygain.h"

// The whole input is the stream.
extern const size_t fuzz_ogg_offset = 0;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    header_reader* reader = header_reader_new();
    if (!reader)
        return 0;
    memory_source source;
    source.data = data;
    source.size = size;
    if (header_reader_open_callbacks(reader, &source, memory_read) == 0) {
        const vorbis_comment* vc = header_reader_comments(reader);
        if (!vc)
            std::abort();  // an open reader always has its comments
        // Every comment as the stream information prints it.
        size_t total = 0;
        for (int i = 0; i < vc->comments && vc->user_comments && vc->user_comments[i]; ++i)
            total += std::strlen(vc->user_comments[i]);
        if (vc->vendor)
            total += std::strlen(vc->vendor);
        volatile double sink = static_cast<double>(total);
        for (int album = 0; album < 2; ++album)
            for (int radio = 0; radio < 2; ++radio)
                sink = sink + replaygain_scale_from_comments(vc, album, radio);
    } else if (!header_reader_error(reader)) {
        std::abort();  // a failed open always names its reason
    }
    header_reader_free(reader);
    return 0;
}
