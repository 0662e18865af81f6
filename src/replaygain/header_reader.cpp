#include "replaygain/header_reader.h"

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
    char* space = ogg_sync_buffer(reader->sync_state.get(), read_size);
    if (!space)
        return -1;
    size_t n = reader->read_func(space, 1, read_size, reader->source);
    if (n > static_cast<size_t>(read_size))
        n = read_size;  // a source that claims more than it was asked for
    ogg_sync_wrote(reader->sync_state.get(), static_cast<long>(n));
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

}  // namespace

void ogg_sync_release::operator()(ogg_sync_state* s) const
{
    ogg_sync_clear(s);
    delete s;
}

void ogg_stream_release::operator()(ogg_stream_state* s) const
{
    ogg_stream_clear(s);
    delete s;
}

void vorbis_comment_release::operator()(vorbis_comment* c) const
{
    vorbis_comment_clear(c);
    delete c;
}

void vorbis_info_release::operator()(vorbis_info* i) const
{
    vorbis_info_clear(i);
    delete i;
}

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

    // Each record is set up before it is handed to its holder, so that a
    // failure on the way releases only what was set up.
    ogg_sync_state* sync = new (std::nothrow) ogg_sync_state{};
    if (!sync)
        return fail(reader, out_of_memory);
    ogg_sync_init(sync);
    reader->sync_state.reset(sync);

    // The first page must lie whole at the very start of the first read.
    const long first = read_more(reader);
    if (first < 0)
        return fail(reader, out_of_memory);
    ogg_page page;
    if (ogg_sync_pageout(reader->sync_state.get(), &page) != 1)
        return fail(reader, first < read_size ? "Input truncated or empty." : "Input is not an Ogg bitstream.");

    reader->serial = ogg_page_serialno(&page);
    std::unique_ptr<ogg_stream_state> stream(new (std::nothrow) ogg_stream_state{});
    if (!stream || ogg_stream_init(stream.get(), reader->serial) != 0)
        return fail(reader, out_of_memory);
    reader->stream_state.reset(stream.release());
    vorbis_info* info = new (std::nothrow) vorbis_info{};
    if (!info)
        return fail(reader, out_of_memory);
    vorbis_info_init(info);
    reader->info.reset(info);
    vorbis_comment* comments = new (std::nothrow) vorbis_comment{};
    if (!comments)
        return fail(reader, out_of_memory);
    vorbis_comment_init(comments);
    reader->comments.reset(comments);

    if (ogg_stream_pagein(reader->stream_state.get(), &page) < 0)
        return fail(reader, "Error reading first page of Ogg bitstream.");
    ogg_packet packet;
    if (ogg_stream_packetout(reader->stream_state.get(), &packet) != 1)
        return fail(reader, "Error reading initial header packet.");
    if (vorbis_synthesis_headerin(reader->info.get(), reader->comments.get(), &packet) < 0)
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
        const int got_page = ogg_sync_pageout(reader->sync_state.get(), &page);
        if (got_page < 0)
            continue;  // bytes skipped to regain sync
        if (got_page > 0) {
            // A page of another logical stream is refused here and so dropped.
            ogg_stream_pagein(reader->stream_state.get(), &page);
            while (taken < 2) {
                const int got_packet = ogg_stream_packetout(reader->stream_state.get(), &packet);
                if (got_packet == 0)
                    break;
                if (got_packet < 0)
                    return fail(reader, "Corrupt secondary header.");
                const unsigned kind = header_kind(packet);
                if (!(handed & kind)) {
                    handed |= kind;
                    vorbis_synthesis_headerin(reader->info.get(), reader->comments.get(), &packet);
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

vorbis_comment* header_reader_comments(header_reader* reader) { return reader->comments.get(); }

const char* header_reader_error(const header_reader* reader) { return reader->last_error; }

void header_reader_clear(header_reader* reader)
{
    // The comments first, then the stream, the synchroniser and the info.
    reader->comments.reset();
    reader->stream_state.reset();
    reader->sync_state.reset();
    reader->info.reset();
    reader->read_func = nullptr;
    reader->source = nullptr;
    reader->serial = 0;
}

void header_reader_free(header_reader* reader)
{
    if (!reader)
        return;
    header_reader_clear(reader);
    delete reader;
}
