// The bytes of one output stream on their way to it: gathered in pieces of
// about byte_sink_write_size bytes, each handed to the stream in one write by
// a thread of the sink's own while the next one fills. The bytes are made in
// place: byte_sink_room() hands out room in the piece being gathered and the
// packer writes there. A seekable sink (a named file, standard output that is
// a file) can also write at an offset and be cut, for a header settled at the
// end; a sequential one (a pipe) only goes forward.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

struct byte_sink;
struct byte_sink_close {
    void operator()(byte_sink* sink) const;  // waits for the writes handed over; the stream stays open
};
using byte_sink_ptr = std::unique_ptr<byte_sink, byte_sink_close>;

// Bytes gathered before they go to the stream in one write.
constexpr size_t byte_sink_write_size = 1024 * 1024;

// A sink on stream (not owned), whose writes hand over whole items of item
// bytes (one sample): a write the stream takes only in part has taken whole
// items. Null when memory cannot be had.
byte_sink_ptr byte_sink_open(FILE* stream, size_t item, bool seekable);
byte_sink_ptr byte_sink_open_sequential(FILE* stream, size_t item);

// Room for bytes more bytes at the end of what is gathered, valid until the
// next call; what is written there counts once committed. Null when the
// sink has failed or the memory cannot be had (the sink has failed then).
unsigned char* byte_sink_room(byte_sink* sink, size_t bytes);

// Counts bytes written into the room as gathered; a piece of
// byte_sink_write_size bytes or more is handed to the writing thread, which a
// few may wait for. False when the stream has refused bytes, of this piece or
// an earlier one: the bytes after the refusal are dropped unwritten, and
// nothing more is taken.
bool byte_sink_commit(byte_sink* sink, size_t bytes);

// Bytes gathered and not yet handed over.
size_t byte_sink_gathered(const byte_sink* sink);

// Hands over what is gathered and waits until the stream has taken every
// byte handed over. False when it refused some, or when the sink had failed
// (it then only waits for the writes already handed over).
bool byte_sink_finish(byte_sink* sink);

// Drops what is gathered and takes nothing more: the sink has failed.
void byte_sink_abandon(byte_sink* sink);

// Writes bytes to the stream at once, on this thread, after every piece
// handed over has been written: for what goes around the gathered bytes (a
// header, a pad byte). True when it went out whole; a refusal of it does
// not fail the sink.
bool byte_sink_put(byte_sink* sink, const void* bytes, size_t size);

// The sink's bytes the stream has taken for sure, all writes handed over
// together (byte_sink_put's not counted).
uint64_t byte_sink_taken(byte_sink* sink);

// Whether the stream refused bytes handed over; errno then tells why, on the
// thread that asked.
bool byte_sink_failed(byte_sink* sink);

// Seekable sinks only, after byte_sink_finish: writes bytes at offset, cuts
// the stream at length, goes back to the stream's end. False on a sequential
// sink or when the stream refused.
bool byte_sink_put_at(byte_sink* sink, uint64_t offset, const void* bytes, size_t size);
bool byte_sink_cut(byte_sink* sink, uint64_t length);
bool byte_sink_to_end(byte_sink* sink);
bool byte_sink_seekable(const byte_sink* sink);
