#include "replaygain/header_reader.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Every read asks the source for this many bytes.
constexpr long read_size = 4096;

// Header packets carried to the library, one bit per kind.
constexpr unsigned kind_identification = 1;
constexpr unsigned kind_comment = 2;
constexpr unsigned kind_setup = 4;

size_t read_stdio(void* buffer, size_t size, size_t count, void* source)
{
    return std::fread(buffer, size, count, static_cast<FILE*>(source));
}

int fail(header_reader* reader, const char* text)
{
    reader->last_error = text;
    header_reader_clear(reader);
    return -1;
}

// Takes the next read_size bytes from the source into the synchroniser.
// The count read, or -1 when the synchroniser has no room.
long read_more(header_reader* reader)
{
    char* space = ogg_sync_buffer(reader->sync_state, read_size);
    if (!space)
        return -1;
    size_t n = reader->read_func(space, 1, read_size, reader->source);
    if (n > static_cast<size_t>(read_size))
        n = read_size;  // a source that claims more than it was asked for
    ogg_sync_wrote(reader->sync_state, static_cast<long>(n));
    return static_cast<long>(n);
}

// The kind of Vorbis header a packet presents itself as (its type byte and
// the "vorbis" mark the library checks), or 0 for anything else.
unsigned header_kind(const ogg_packet& packet)
{
    if (packet.bytes < 7 || std::memcmp(packet.packet + 1, "vorbis", 6) != 0)
        return 0;
    switch (packet.packet[0]) {
    case 0x01:
        return kind_identification;
    case 0x03:
        return kind_comment;
    case 0x05:
        return kind_setup;
    default:
        return 0;
    }
}

template <typename T>
T* allocate()
{
    return static_cast<T*>(std::calloc(1, sizeof(T)));
}

}  // namespace

header_reader* header_reader_new() { return new (std::nothrow) header_reader(); }

int header_reader_open(header_reader* reader, FILE* file)
{
    return header_reader_open_callbacks(reader, file, read_stdio);
}

int header_reader_open_callbacks(header_reader* reader, void* source, header_read_func read_func)
{
    static const char out_of_memory[] = "Out of memory.";
    header_reader_clear(reader);
    reader->source = source;
    reader->read_func = read_func;

    reader->sync_state = allocate<ogg_sync_state>();
    if (!reader->sync_state)
        return fail(reader, out_of_memory);
    ogg_sync_init(reader->sync_state);

    // The first page must lie whole at the very start of the first read.
    const long first = read_more(reader);
    if (first < 0)
        return fail(reader, out_of_memory);
    ogg_page page;
    if (ogg_sync_pageout(reader->sync_state, &page) != 1)
        return fail(reader, first < read_size ? "Input truncated or empty." : "Input is not an Ogg bitstream.");

    reader->serial = ogg_page_serialno(&page);
    ogg_stream_state* stream = allocate<ogg_stream_state>();
    if (!stream || ogg_stream_init(stream, reader->serial) != 0) {
        std::free(stream);
        return fail(reader, out_of_memory);
    }
    reader->stream_state = stream;
    reader->info = allocate<vorbis_info>();
    if (!reader->info)
        return fail(reader, out_of_memory);
    vorbis_info_init(reader->info);
    reader->comments = allocate<vorbis_comment>();
    if (!reader->comments)
        return fail(reader, out_of_memory);
    vorbis_comment_init(reader->comments);

    if (ogg_stream_pagein(reader->stream_state, &page) < 0)
        return fail(reader, "Error reading first page of Ogg bitstream.");
    ogg_packet packet;
    if (ogg_stream_packetout(reader->stream_state, &packet) != 1)
        return fail(reader, "Error reading initial header packet.");
    if (vorbis_synthesis_headerin(reader->info, reader->comments, &packet) < 0)
        return fail(reader, "Ogg bitstream does not contain vorbis data.");

    // The comment and setup headers. What the library makes of them is not
    // looked at: a refused comment header just leaves no comments. But the
    // library does not refuse a second header of a kind it already holds (it
    // would unpack a second comment header over the first and lose the first
    // one's memory), so a kind is handed over at most once.
    unsigned handed = kind_identification;
    int taken = 0;
    long gathered = first;
    for (;;) {
        const int got_page = ogg_sync_pageout(reader->sync_state, &page);
        if (got_page < 0)
            continue;  // bytes skipped to regain sync
        if (got_page > 0) {
            // A page of another logical stream is refused here and so dropped.
            ogg_stream_pagein(reader->stream_state, &page);
            while (taken < 2) {
                const int got_packet = ogg_stream_packetout(reader->stream_state, &packet);
                if (got_packet == 0)
                    break;
                if (got_packet < 0)
                    return fail(reader, "Corrupt secondary header.");
                const unsigned kind = header_kind(packet);
                if (!(handed & kind)) {
                    handed |= kind;
                    vorbis_synthesis_headerin(reader->info, reader->comments, &packet);
                }
                ++taken;
            }
            if (taken == 2)
                return 0;
            continue;
        }
        // The stream state holds every byte of an unfinished packet, so the
        // bytes taken in bound the memory a hostile stream can make us use.
        if (gathered >= header_bytes_limit)
            return fail(reader, "Vorbis headers larger than 64 MiB.");
        const long n = read_more(reader);
        if (n < 0)
            return fail(reader, out_of_memory);
        if (n == 0)
            return fail(reader, "EOF before end of vorbis headers.");
        gathered += n;
    }
}

vorbis_comment* header_reader_comments(header_reader* reader) { return reader->comments; }

const char* header_reader_error(const header_reader* reader) { return reader->last_error; }

void header_reader_clear(header_reader* reader)
{
    if (reader->comments) {
        vorbis_comment_clear(reader->comments);
        std::free(reader->comments);
    }
    if (reader->stream_state) {
        ogg_stream_clear(reader->stream_state);
        std::free(reader->stream_state);
    }
    if (reader->sync_state) {
        ogg_sync_clear(reader->sync_state);
        std::free(reader->sync_state);
    }
    if (reader->info) {
        vorbis_info_clear(reader->info);
        std::free(reader->info);
    }
    const char* last_error = reader->last_error;
    *reader = header_reader();
    reader->last_error = last_error;
}

void header_reader_free(header_reader* reader)
{
    if (!reader)
        return;
    header_reader_clear(reader);
    delete reader;
}
