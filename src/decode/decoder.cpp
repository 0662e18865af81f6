#include "decode/decoder.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "platform/stdio_mode.h"

#ifdef QUILLO_OWN_TREMOR
#include "quillo_tremor.h"
#endif

void decoder_close::operator()(OggVorbis_File* vf) const
{
    ov_clear(vf);
    delete vf;
}

decoder_source decoder_source_file(const char* path, open_kind open)
{
    decoder_source source;
    source.kind = source_kind::named_file;
    source.path = path;
    source.open = open;
    return source;
}

decoder_source decoder_source_standard_input()
{
    decoder_source source;
    source.kind = source_kind::standard_input;
    return source;
}

decoder_source decoder_source_callbacks(void* data, const ov_callbacks& callbacks, const file_stamp& stamp)
{
    decoder_source source;
    source.kind = source_kind::callbacks;
    source.data = data;
    source.callbacks = &callbacks;
    source.stamp = stamp;
    return source;
}

namespace {

// Standard input, read through Tremor's callbacks so that its decoder never
// closes it.
size_t read_standard_input(void* buffer, size_t size, size_t count, void* source)
{
    return std::fread(buffer, size, count, static_cast<FILE*>(source));
}

const ov_callbacks standard_input_callbacks = {read_standard_input, nullptr, nullptr, nullptr};

// A named file until a decoder owns it.
struct file_close {
    void operator()(FILE* file) const { std::fclose(file); }
};
using file_ptr = std::unique_ptr<FILE, file_close>;

}  // namespace

decoder_ptr decoder_open(const decoder_source& source, file_stamp* stamp, decoder_error* error)
{
    file_stamp opened_stamp;
    file_ptr file;
    switch (source.kind) {
    case source_kind::named_file: {
        const bool regular_only = source.open == open_kind::regular_only;
        file.reset(regular_only ? open_regular_file(source.path) : std::fopen(source.path, "rb"));
        if (!file) {
            *error = regular_only ? decoder_error::not_regular : decoder_error::cannot_open;
            return nullptr;
        }
        opened_stamp = file_stamp_of(file.get());
        break;
    }
    case source_kind::standard_input:
        stdin_set_binary();
        break;
    case source_kind::callbacks:
        opened_stamp = source.stamp;
        break;
    }
    if (stamp)
        *stamp = opened_stamp;
    std::unique_ptr<OggVorbis_File> vf(new (std::nothrow) OggVorbis_File);
    if (!vf) {
        *error = decoder_error::out_of_memory;
        return nullptr;
    }
    // On success the decoder owns a named file and closes it in ov_clear
    // (ov_open's own callbacks); on failure it has closed nothing.
    int opened = 0;
    if (file)
        opened = ov_open(file.get(), vf.get(), nullptr, 0);
    else if (source.kind == source_kind::standard_input)
        opened = ov_open_callbacks(stdin, vf.get(), nullptr, 0, standard_input_callbacks);
    else
        opened = ov_open_callbacks(source.data, vf.get(), nullptr, 0, *source.callbacks);
    if (opened < 0) {
        *error = decoder_error::not_vorbis;
        return nullptr;
    }
    file.release();
    *error = decoder_error::none;
    return decoder_ptr(vf.release());
}

bool decoder_has_full_values()
{
#ifdef QUILLO_OWN_TREMOR
    return true;
#else
    return false;
#endif
}

namespace {

// The next packet's frames as frames (> 0), 0 at the end, or a decoder
// code; out holds room values at most, channel after channel.
long read_frames(OggVorbis_File* vf, sample_grid grid, int32_t* out, size_t room, int* link)
{
    // The read holds as many frames as the stream in hand has channels for
    // in room, as ov_read does.
    const vorbis_info* vi = ov_info(vf, -1);
    const size_t channels = vi && vi->channels > 0 ? static_cast<size_t>(vi->channels) : 1;
#ifdef QUILLO_OWN_TREMOR
    // Tremor's own values on either grid: the 16-bit ones are made from
    // them where they are used, as ov_read makes them.
    (void)grid;
    return quillo_ov_read_fixed(vf, reinterpret_cast<ogg_int32_t*>(out), static_cast<int>(room / channels), link);
#else
    (void)channels;
    if (grid != sample_grid::decoded16)
        return OV_EIMPL;
    // ov_read's values, interleaved, spread out channel after channel and
    // put where Tremor's own would be: times 512, which shifted down by 9
    // again gives each itself.
    thread_local std::vector<int16_t> interleaved;
    try {
        interleaved.resize(room);
    } catch (const std::bad_alloc&) {
        return OV_EFAULT;
    }
    const long bytes = ov_read(vf, reinterpret_cast<char*>(interleaved.data()), static_cast<int>(room * 2), link);
    if (bytes <= 0)
        return bytes;
    vi = ov_info(vf, -1);
    const size_t now = vi && vi->channels > 0 ? static_cast<size_t>(vi->channels) : 1;
    const size_t frames = static_cast<size_t>(bytes) / 2 / now;
    for (size_t c = 0; c < now; ++c)
        for (size_t j = 0; j < frames; ++j)
            out[c * frames + j] = static_cast<int32_t>(interleaved[j * now + c]) * 512;
    return static_cast<long>(frames);
#endif
}

}  // namespace

namespace {

// Whether the bytes Tremor's page reader still holds at the end of the input
// begin a page that the input cut off: the capture pattern, or as much of
// it as there is. (Bytes that begin no page, it has passed over.)
bool page_cut_off(const ogg_sync_state& sync)
{
    const long left = sync.fill - sync.returned;
    if (!sync.data || left <= 0)
        return false;
    static const char capture[] = "OggS";
    const size_t n = left < 4 ? static_cast<size_t>(left) : 4;
    return std::memcmp(sync.data + sync.returned, capture, n) == 0;
}

// Reads the input from its first byte through the decoder's callbacks, a
// page at a time.
struct page_reader {
    OggVorbis_File* vf;
    ogg_sync_state sync;
    bool at_end = false;

    explicit page_reader(OggVorbis_File* v) : vf(v) { ogg_sync_init(&sync); }
    ~page_reader() { ogg_sync_clear(&sync); }
    page_reader(const page_reader&) = delete;
    page_reader& operator=(const page_reader&) = delete;

    // The next whole page; false at the end of the input or on a failed read.
    bool next(ogg_page* page)
    {
        for (;;) {
            const int got = ogg_sync_pageout(&sync, page);
            if (got > 0)
                return true;
            if (got < 0)
                continue;  // bytes that begin no page, passed over
            if (at_end)
                return false;
            constexpr long chunk = 65536;
            char* buffer = ogg_sync_buffer(&sync, chunk);
            const size_t n = buffer ? vf->callbacks.read_func(buffer, 1, chunk, vf->datasource) : 0;
            if (n == 0)
                at_end = true;
            else
                ogg_sync_wrote(&sync, static_cast<long>(n));
        }
    }
};

}  // namespace

stream_start decoder_stream_start(OggVorbis_File* vf)
{
    stream_start start;
    if (!vf || !ov_seekable(vf) || !vf->callbacks.seek_func || !vf->callbacks.tell_func || !vf->callbacks.read_func)
        return start;
    start.frames_skipped = ov_pcm_tell(vf) > 0 ? ov_pcm_tell(vf) : 0;
    // The first page Tremor found after the headers gives the stream's
    // start position; what lies before it on pages now missing.
    const long long start_position = vf->pcmlengths && vf->pcmlengths[0] > 0 ? vf->pcmlengths[0] : 0;
    const long position = vf->callbacks.tell_func(vf->datasource);
    if (position < 0 || vf->callbacks.seek_func(vf->datasource, 0, SEEK_SET) != 0)
        return start;
    {
        page_reader reader(vf);
        const int serial = static_cast<int>(ov_serialnumber(vf, 0));
        ogg_page page;
        int ended = 0;  // packets of the stream that ended so far: its three headers first
        long headers_page = -1;
        bool headers_page_ends_stream = false;
        bool page_after_headers = false;
        while (reader.next(&page)) {
            if (ogg_page_serialno(&page) != serial)
                continue;
            if (headers_page >= 0) {
                // The first page after the headers' last one.
                page_after_headers = true;
                start.pages_missing = ogg_page_pageno(&page) != headers_page + 1;
                break;
            }
            const int segments = page.header[26];
            for (int i = 0; i < segments && ended < 3; ++i)
                if (page.header[27 + i] < 255)
                    ++ended;
            if (ended == 3) {
                headers_page = ogg_page_pageno(&page);
                headers_page_ends_stream = ogg_page_eos(&page) != 0;
            }
        }
        // The input ended with the headers' last page: audio was cut off
        // unless that page ends the stream, or packets after the headers
        // share it (Tremor reads those).
        if (headers_page >= 0 && !page_after_headers && !headers_page_ends_stream && ov_pcm_total(vf, -1) <= 0)
            start.ends_after_headers = true;
    }
    vf->callbacks.seek_func(vf->datasource, position, SEEK_SET);
    if (start.pages_missing)
        start.frames_lost_before = start_position;
    return start;
}

bool same_shape(int channels, long rate, int first_channels, long first_rate)
{
    return channels == first_channels && rate == first_rate;
}

long streams_in_first_shape(OggVorbis_File* vf)
{
    const vorbis_info* first = vf ? ov_info(vf, 0) : nullptr;
    if (!first)
        return 0;
    const long links = ov_streams(vf);
    long i = 0;
    for (; i < links; ++i) {
        const vorbis_info* vi = ov_info(vf, static_cast<int>(i));
        if (!vi || !same_shape(vi->channels, vi->rate, first->channels, first->rate))
            break;
    }
    return i;
}

long long stated_length_leeway(OggVorbis_File* vf)
{
    if (!vf || !ov_seekable(vf))
        return 0;
    long long largest = 0;
    const long streams = streams_in_first_shape(vf);
    for (long i = 0; i < streams; ++i) {
        vorbis_info* vi = ov_info(vf, static_cast<int>(i));
        const long long block = vorbis_info_blocksize(vi, 1);
        if (block > largest)
            largest = block;
    }
    return largest;
}

void decoder_read(OggVorbis_File* vf, int first_channels, sample_grid grid, void* out, decoded_block* block)
{
    *block = decoded_block{};
    block->grid = grid;
    if (!vf || vf->ready_state < OPENED || first_channels < 1) {
        block->result = OV_EINVAL;
        return;
    }
    int link = 0;
    const long frames =
        read_frames(vf, grid, static_cast<int32_t*>(out), static_cast<size_t>(block_frames) * static_cast<size_t>(first_channels), &link);
    if (frames <= 0) {
        block->result = frames;
        block->link = vf->current_link;
        // At the end the stream state holds the last page taken in, and
        // the page reader what came after the last whole page.
        if (frames == 0 && vf->ready_state == INITSET)
            block->ended_whole = vf->os.e_o_s != 0;
        if (frames == 0 && page_cut_off(vf->oy))
            block->ended_whole = false;
        return;
    }
    const vorbis_info* vi = ov_info(vf, -1);
    block->link = link;
    block->channels = vi ? vi->channels : 0;
    block->rate = vi ? vi->rate : 0;
    block->result = frames;
    // A stream in another shape ends the file's decode there; its samples
    // are never used.
    if (block->channels == first_channels) {
        block->samples = out;
        block->sample_count = static_cast<size_t>(block->result) * static_cast<size_t>(block->channels);
    }
    // Frames of this packet still waiting would make the next read start
    // inside it; see block_frames.
    block->whole_packet = vf->ready_state != INITSET || vorbis_synthesis_pcmout(&vf->vd, nullptr) == 0;
}

read_verdict judge_read(const decoded_block& block, int first_channels, long first_rate, int* failures_in_a_row)
{
    if (block.result == 0)
        return read_verdict::end;
    if (block.result < 0) {
        ++*failures_in_a_row;
        if (block.result == OV_EBADLINK || *failures_in_a_row >= failed_read_limit)
            return read_verdict::too_damaged;
        return read_verdict::failed;
    }
    *failures_in_a_row = 0;
    // The output was set up for the first stream; a chained stream in
    // another shape cannot continue it.
    if (!same_shape(block.channels, block.rate, first_channels, first_rate))
        return read_verdict::shape_changed;
    return read_verdict::frames;
}

bool read_ends_decode(read_verdict verdict)
{
    return verdict == read_verdict::end || verdict == read_verdict::too_damaged ||
           verdict == read_verdict::shape_changed;
}

int64_t decoder_first_position(const OggVorbis_File* vf) { return vf->pcmlengths ? vf->pcmlengths[0] : 0; }

bool seek_counts_like_reads(const OggVorbis_File* vf) { return decoder_first_position(vf) == 0; }

int64_t range_seek_from(const OggVorbis_File* vf, int64_t start)
{
    // The packet that holds frame `from` ends within a block of it, so the
    // packet after it begins at or before `start`; a start within the first
    // blocks is decoded to from the beginning.
    return start > block_frames ? decoder_first_position(vf) + start - block_frames : 0;
}

int64_t decoder_start_after(OggVorbis_File* vf, int first_channels, sample_grid grid, int64_t from, void* dropped)
{
    decoded_block b;
    int64_t start = -1;
    if (seek_counts_like_reads(vf)) {
        // Seek, and drop the rest of the packet it lands in. A seek that
        // reports success but lands anywhere else (damaged granule positions
        // can make it) is a failed one.
        if (ov_pcm_seek(vf, from) != 0 || ov_pcm_tell(vf) != from)
            return -1;
        decoder_read(vf, first_channels, grid, dropped, &b);
        // The next packet begins here only when that read took all of the
        // packet it landed in.
        if (b.result <= 0 || !b.whole_packet)
            return -1;
        start = ov_pcm_tell(vf);
    } else {
        // Seek to a page before `from` and decode on past it: the first read
        // after a page seek takes its position from that page's granule
        // position, as the reads of the whole file's decode do. The seek
        // counts the starting offset off, so it is asked for that much
        // earlier; where the page it finds still starts past `from`, an
        // earlier one is sought, at least a block further back each time.
        int64_t target = from - vf->pcmlengths[0];
        for (int attempt = 0; attempt < 8 && target >= 0 && start < 0; ++attempt) {
            if (ov_pcm_seek_page(vf, target) != 0)
                return -1;
            decoder_read(vf, first_channels, grid, dropped, &b);
            if (b.result <= 0 || !b.whole_packet)
                return -1;
            int64_t after = ov_pcm_tell(vf);
            if (after - b.result > from) {
                target -= std::max<int64_t>(after - b.result - from + 1, block_frames);
                continue;
            }
            while (after <= from) {
                decoder_read(vf, first_channels, grid, dropped, &b);
                if (b.result <= 0 || !b.whole_packet)
                    return -1;
                after = ov_pcm_tell(vf);
            }
            start = after;
        }
    }
    // The packet that holds `from` ends within a block of it.
    return start > from && start <= from + block_frames ? start : -1;
}

