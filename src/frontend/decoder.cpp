#include "frontend/decoder.h"

#include <new>

#ifdef QUILLO_OWN_TREMOR
#include "quillo_tremor.h"
#endif

void decoder_close::operator()(OggVorbis_File* vf) const
{
    ov_clear(vf);
    delete vf;
}

decoder_ptr decoder_open_file(const char* path, open_kind kind, file_stamp* stamp, decoder_error* error)
{
    FILE* in = kind == open_kind::regular_only ? open_regular_file(path) : std::fopen(path, "rb");
    if (!in) {
        *error = kind == open_kind::regular_only ? decoder_error::not_regular : decoder_error::cannot_open;
        return nullptr;
    }
    *stamp = file_stamp_of(in);
    std::unique_ptr<OggVorbis_File> vf(new (std::nothrow) OggVorbis_File);
    if (!vf) {
        std::fclose(in);
        *error = decoder_error::out_of_memory;
        return nullptr;
    }
    // On success the decoder owns the stream and closes it in ov_clear.
    if (ov_open(in, vf.get(), nullptr, 0) < 0) {
        std::fclose(in);
        *error = decoder_error::not_vorbis;
        return nullptr;
    }
    *error = decoder_error::none;
    return decoder_ptr(vf.release());
}

decoder_ptr decoder_open_callbacks(void* source, const ov_callbacks& callbacks, decoder_error* error)
{
    std::unique_ptr<OggVorbis_File> vf(new (std::nothrow) OggVorbis_File);
    if (!vf) {
        *error = decoder_error::out_of_memory;
        return nullptr;
    }
    if (ov_open_callbacks(source, vf.get(), nullptr, 0, callbacks) < 0) {
        *error = decoder_error::not_vorbis;
        return nullptr;
    }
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
// code; out holds room values at most.
long read_frames(OggVorbis_File* vf, sample_grid grid, void* out, size_t room, int* link)
{
    if (grid == sample_grid::decoded16) {
        // ov_read gives the decoder's values shifted down by 9 and limited
        // to 16 bits, interleaved, for at most as many frames as out holds.
        const long bytes = ov_read(vf, static_cast<char*>(out), static_cast<int>(room * 2), link);
        if (bytes <= 0)
            return bytes;
        const vorbis_info* vi = ov_info(vf, -1);
        return bytes / 2 / (vi && vi->channels > 0 ? vi->channels : 1);
    }
#ifdef QUILLO_OWN_TREMOR
    // Tremor's own values, channel after channel; the read holds as many
    // frames as the stream in hand has channels for in room, as ov_read does.
    const vorbis_info* vi = ov_info(vf, -1);
    const size_t channels = vi && vi->channels > 0 ? static_cast<size_t>(vi->channels) : 1;
    return quillo_ov_read_fixed(vf, static_cast<ogg_int32_t*>(out), static_cast<int>(room / channels), quillo_planar,
                                link);
#else
    (void)out;
    (void)room;
    (void)link;
    return OV_EIMPL;
#endif
}

}  // namespace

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
        read_frames(vf, grid, out, static_cast<size_t>(block_frames) * static_cast<size_t>(first_channels), &link);
    if (frames <= 0) {
        block->result = frames;
        block->link = vf->current_link;
        // At the end the stream state holds the last page taken in.
        if (frames == 0 && vf->ready_state == INITSET)
            block->ended_whole = vf->os.e_o_s != 0;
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
    if (block.channels != first_channels || block.rate != first_rate)
        return read_verdict::shape_changed;
    return read_verdict::frames;
}
