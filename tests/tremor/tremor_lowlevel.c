/* A reference for the 32-bit values Tremor decodes, independent of
   vorbisfile and of our Tremor: it is linked to the system's libvorbisidec
   and libogg and decodes with Tremor's low-level interface only (ogg_sync
   and ogg_stream for the pages, vorbis_synthesis_headerin for the headers,
   vorbis_synthesis and vorbis_synthesis_blockin for the audio,
   vorbis_synthesis_pcmout and vorbis_synthesis_read for the values).
   The trimming at the start and end of a stream is the low-level library's
   own (vorbis_synthesis_blockin cuts by the granule positions), so a plain
   loop gets it. What vorbisfile does besides, as its documentation and its
   open and read describe, is done here on purpose, each step noted where it
   is done:
   - a link begins at a page that begins a logical stream (the first one
     with a Vorbis identification header); its three headers come first;
   - the first link's audio starts on the page after the one its setup
     header ends on, read with the stream state reset there: vorbisfile
     opens by seeking to that page (ov_raw_seek). Our Tremor departs from
     Debian's here on purpose: where audio packets follow the setup header
     on its page, it starts on that page, and so does this reference (the
     stream state goes on from the headers: every packet after them is
     decoded; tremor_dump of Debian's library loses them). That seek's scan for
     the first granule position leaves out, of the packets up to and with
     the first that carries one, each that is not audio
     (vorbis_packet_blocksize fails), and in a file of several links (its
     open has read another link's headers, so the seek does not take the
     page for the first) every one on a page that ends the stream; the scan
     stops early at a page that ends without such a packet after an audio
     packet. Later links go on in the stream state their headers were read
     in, their packets all decoded;
   - a page of another logical stream that does not begin one is passed by;
   - a packet vorbis_synthesis refuses is left out, without a word;
   - each gap that libogg's packet reader reports is a hole, as ov_read
     returns OV_HOLE for it (the values go on after it);
   - a link whose decoder cannot be set up ends the decoding, as ov_read's
     OV_EBADLINK does; so do 1000 holes in a row.
   vorbisfile opens a file only when the headers of every link are good; a
   file whose headers fail here is reported and gives no values.

   Usage: tremor_lowlevel FILE...          one line per file:
            FILE: links L frames F holes H digest D
          (or "FILE: no Vorbis stream" / "FILE: bad header"; with
          "stopped" when a link could not be set up)
          tremor_lowlevel --raw OUT FILE   also writes every value to OUT:
            per frame, each channel's value as a little-endian 32-bit
            integer (full scale 2^24), the links one after another.
   The digest is FNV-1a over, in order: for a hole the 32-bit value -3
   (OV_HOLE); before the first frame of a link, and after a hole, the link's
   number and channel count as 32-bit values; then each frame's values. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <ogg/ogg.h>
#include <tremor/ivorbiscodec.h>

enum { max_holes_in_a_row = 1000, chunk = 8192 };

typedef struct {
    uint64_t hash;
    long long frames, holes;
    int link, channels;  /* of the last values hashed; -1 after a hole */
} digest;

static void hash_bytes(digest* d, const void* data, size_t size)
{
    const unsigned char* p = (const unsigned char*)data;
    for (size_t i = 0; i < size; ++i) {
        d->hash ^= p[i];
        d->hash *= 0x100000001b3ull;
    }
}

static void hash_int(digest* d, int32_t v)
{
    unsigned char b[4] = {(unsigned char)v, (unsigned char)(v >> 8), (unsigned char)(v >> 16),
                          (unsigned char)(v >> 24)};
    hash_bytes(d, b, 4);
}

typedef struct {
    FILE* in;
    ogg_sync_state sync;
    int at_end;
} page_reader;

/* The next page of the file, 0 at its end. */
static int next_page(page_reader* r, ogg_page* og)
{
    for (;;) {
        const int got = ogg_sync_pageout(&r->sync, og);
        if (got > 0)
            return 1;
        if (got < 0)
            continue; /* bytes skipped to the next page: libogg's capture */
        if (r->at_end)
            return 0;
        char* buffer = ogg_sync_buffer(&r->sync, chunk);
        const size_t n = fread(buffer, 1, chunk, r->in);
        ogg_sync_wrote(&r->sync, (long)n);
        if (n == 0)
            r->at_end = 1;
    }
}

typedef struct {
    vorbis_info info;
    vorbis_comment comment;
    vorbis_dsp_state dsp;
    vorbis_block block;
    int decoding; /* dsp and block are set up */
} link_state;

static void link_clear(link_state* l)
{
    if (l->decoding) {
        vorbis_block_clear(&l->block);
        vorbis_dsp_clear(&l->dsp);
    }
    vorbis_comment_clear(&l->comment);
    vorbis_info_clear(&l->info);
    l->decoding = 0;
}

/* Reads the three headers of the link whose first page is `first` into l,
   with the stream state os begun afresh on that page. Returns 1 when they
   are good; 0 when they are not (or the page is no Vorbis stream). */
static int read_headers(page_reader* r, ogg_stream_state* os, ogg_page* first, link_state* l)
{
    vorbis_info_init(&l->info);
    vorbis_comment_init(&l->comment);
    ogg_stream_reset_serialno(os, ogg_page_serialno(first));
    ogg_stream_pagein(os, first);
    int headers = 0;
    ogg_page og;
    for (;;) {
        ogg_packet op;
        const int got = ogg_stream_packetout(os, &op);
        if (got < 0)
            return 0;
        if (got > 0) {
            if (vorbis_synthesis_headerin(&l->info, &l->comment, &op) != 0)
                return 0;
            if (++headers == 3)
                return 1;
            continue;
        }
        /* The next page of this stream; other streams' pages pass by. */
        do {
            if (!next_page(r, &og))
                return 0;
        } while (ogg_page_serialno(&og) != os->serialno);
        ogg_stream_pagein(os, &og);
    }
}

static void put_values(digest* d, FILE* raw, int link, ogg_int32_t** pcm, int channels, long frames)
{
    if (link != d->link || channels != d->channels) {
        hash_int(d, link);
        hash_int(d, channels);
        d->link = link;
        d->channels = channels;
    }
    for (long j = 0; j < frames; ++j) {
        for (int c = 0; c < channels; ++c) {
            hash_int(d, pcm[c][j]);
            if (raw) {
                const uint32_t v = (uint32_t)pcm[c][j];
                const unsigned char b[4] = {(unsigned char)v, (unsigned char)(v >> 8), (unsigned char)(v >> 16),
                                            (unsigned char)(v >> 24)};
                fwrite(b, 1, 4, raw);
            }
        }
    }
    d->frames += frames;
}

/* The number of logical streams that the file's pages begin. */
static int streams_begun(const char* path)
{
    page_reader r = {fopen(path, "rb"), {0}, 0};
    if (!r.in)
        return 0;
    ogg_sync_init(&r.sync);
    enum { most = 64 };
    ogg_uint32_t serials[most];
    int n = 0;
    ogg_page og;
    while (n < most && next_page(&r, &og)) {
        if (!ogg_page_bos(&og))
            continue;
        const ogg_uint32_t serial = (ogg_uint32_t)ogg_page_serialno(&og);
        int seen = 0;
        for (int i = 0; i < n; ++i)
            seen |= serials[i] == serial;
        if (!seen)
            serials[n++] = serial;
    }
    ogg_sync_clear(&r.sync);
    fclose(r.in);
    return n;
}

static void decode_file(const char* path, FILE* raw)
{
    const int several_links = streams_begun(path) > 1;
    page_reader r = {fopen(path, "rb"), {0}, 0};
    if (!r.in) {
        printf("%s: cannot open\n", path);
        return;
    }
    ogg_sync_init(&r.sync);
    ogg_stream_state os;
    ogg_stream_init(&os, 0);
    link_state l = {0};
    digest d = {0xcbf29ce484222325ull, 0, 0, -1, -1};
    int links = 0, stopped = 0, holes_in_a_row = 0;
    const char* failure = NULL;
    ogg_page og;

    /* The first link: the first page that begins a Vorbis stream. */
    int found = 0;
    while (!found && next_page(&r, &og)) {
        if (!ogg_page_bos(&og))
            continue;
        ogg_stream_state probe;
        ogg_stream_init(&probe, ogg_page_serialno(&og));
        ogg_stream_pagein(&probe, &og);
        ogg_packet op;
        found = ogg_stream_packetout(&probe, &op) == 1 && vorbis_synthesis_idheader(&op);
        ogg_stream_clear(&probe);
    }
    if (!found) {
        failure = "no Vorbis stream";
    } else if (!read_headers(&r, &os, &og, &l)) {
        failure = "bad header";
    } else {
        links = 1;
        /* vorbisfile opens by seeking to the page after the setup header's:
           the stream state starts again there; unless audio follows the
           header on its page, where ours starts (see above). */
        if (os.lacing_returned >= os.lacing_fill)
            ogg_stream_reset_serialno(&os, os.serialno);
    }

    /* ov_raw_seek's scan at the open (see above): on while it looks for
       the first granule position. */
    int scanning = links == 1, last_page_ends_stream = 0, last_scanned_audio = 0;
    while (!failure && !stopped) {
        if (!l.decoding) {
            if (vorbis_synthesis_init(&l.dsp, &l.info) != 0) {
                stopped = 1; /* ov_read: OV_EBADLINK */
                break;
            }
            vorbis_block_init(&l.dsp, &l.block);
            l.decoding = 1;
        }
        ogg_packet op;
        const int got = ogg_stream_packetout(&os, &op);
        if (got < 0) {
            hash_int(&d, -3);
            d.link = d.channels = -1;
            ++d.holes;
            if (++holes_in_a_row >= max_holes_in_a_row)
                stopped = 1;
            continue;
        }
        if (got > 0) {
            if (scanning) {
                const long block = vorbis_packet_blocksize(&l.info, &op);
                last_scanned_audio = block > 0;
                scanning = op.granulepos == -1;
                if (block < 0 || (several_links && last_page_ends_stream))
                    continue;
            }
            /* A packet the decoder refuses (a header, damage) is left out. */
            if (vorbis_synthesis(&l.block, &op) != 0)
                continue;
            vorbis_synthesis_blockin(&l.dsp, &l.block);
            ogg_int32_t** pcm;
            int frames;
            while ((frames = vorbis_synthesis_pcmout(&l.dsp, &pcm)) > 0) {
                put_values(&d, raw, links - 1, pcm, l.info.channels, frames);
                vorbis_synthesis_read(&l.dsp, frames);
                holes_in_a_row = 0;
            }
            continue;
        }
        /* The next page: this link's, or the first of the next link. */
        if (scanning && last_scanned_audio)
            scanning = 0; /* ov_raw_seek: packets but no granule position */
        if (!next_page(&r, &og))
            break;
        if (ogg_page_serialno(&og) != os.serialno) {
            if (!ogg_page_bos(&og))
                continue; /* another stream's page */
            scanning = 0;
            link_clear(&l);
            if (!read_headers(&r, &os, &og, &l)) {
                failure = "bad header";
                break;
            }
            ++links;
            continue; /* later links go on in the same stream state */
        }
        ogg_stream_pagein(&os, &og);
        last_page_ends_stream = ogg_page_eos(&og);
    }

    if (failure)
        printf("%s: %s\n", path, failure);
    else
        printf("%s: links %d frames %lld holes %lld digest %016llx%s\n", path, links, d.frames, d.holes,
               (unsigned long long)d.hash, stopped ? " stopped" : "");
    fflush(stdout);
    link_clear(&l);
    ogg_stream_clear(&os);
    ogg_sync_clear(&r.sync);
    fclose(r.in);
}

int main(int argc, char** argv)
{
    if (argc == 4 && strcmp(argv[1], "--raw") == 0) {
        FILE* raw = fopen(argv[2], "wb");
        if (!raw) {
            perror(argv[2]);
            return 1;
        }
        decode_file(argv[3], raw);
        return fclose(raw) == 0 ? 0 : 1;
    }
    if (argc < 2 || argv[1][0] == '-') {
        fprintf(stderr, "usage: tremor_lowlevel FILE...\n       tremor_lowlevel --raw OUT FILE\n");
        return 1;
    }
    for (int i = 1; i < argc; ++i)
        decode_file(argv[i], NULL);
    return 0;
}
