/* Decodes Ogg Vorbis files with whichever Tremor it is linked to and prints
   one line per file that sums up everything a program gets from it: what
   ov_open returned, each link's channels and rate, and a digest of every
   ov_read return value, link number and byte. It is built twice, against the
   system's libvorbisidec and against ours, so the identity test compares
   the two lines of each file (the two libraries cannot share a program: their
   symbols are the same).
   Usage: tremor_dump FILE...      (with --raw OUT FILE: the bytes themselves)
          tremor_dump --seek FILE...  (seeks instead, see dump_seeks)
          tremor_dump --fixed FILE... (our Tremor's 32-bit read, see
                                       dump_fixed)
          tremor_dump --raw-fixed OUT FILE (ours: the 32-bit values
                                       themselves, see write_fixed) */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <tremor/ivorbisfile.h>
#ifdef QUILLO_OWN_TREMOR
#include "quillo_tremor.h"
#endif

/* Read sizes in frames, taken in turn, so that the packing of ov_read meets
   every tail length and a request smaller than a block. */
static const int request_frames[] = {4096, 1, 333, 1000, 7, 2048, 64, 4095};

/* A damaged file may hand out holes forever; both libraries see the same
   run, so where it is cut off does not matter, only that it is (Quillo gives
   up in the same way). */
enum { max_failed_run = 1000, max_reads = 4000000 };

static uint64_t fnv(uint64_t h, const void* data, size_t size)
{
    const unsigned char* p = (const unsigned char*)data;
    for (size_t i = 0; i < size; ++i) {
        h ^= p[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

static uint64_t fnv_int(uint64_t h, long v)
{
    int32_t x = (int32_t)v;
    return fnv(h, &x, sizeof x);
}

/* Prints the summary line of one file; raw, when not null, gets the bytes. */
static void dump_file(const char* path, FILE* raw)
{
    static char buffer[4096 * 2 * 255];
    FILE* in = fopen(path, "rb");
    if (!in) {
        printf("%s: cannot open\n", path);
        return;
    }
    OggVorbis_File vf;
    int opened = ov_open(in, &vf, NULL, 0);
    printf("%s: open %d", path, opened);
    if (opened < 0) {
        fclose(in);
        printf("\n");
        return;
    }
    long links = ov_streams(&vf);
    printf(" links %ld", links);
    for (long i = 0; i < links && i < 16; ++i) {
        vorbis_info* vi = ov_info(&vf, (int)i);
        if (vi)
            printf(" [%d ch %ld Hz %lld]", vi->channels, vi->rate, (long long)ov_pcm_total(&vf, (int)i));
    }

    uint64_t h = 0xcbf29ce484222325ull;
    long long bytes = 0, reads = 0, long_block_reads = 0, failed = 0;
    int failed_run = 0, asked_again = 0;
    for (;;) {
        vorbis_info* vi = ov_info(&vf, -1);
        int channels = vi && vi->channels > 0 ? vi->channels : 1;
        int frames = request_frames[reads % (sizeof request_frames / sizeof request_frames[0])];
        if (asked_again)
            frames = 4096;
        int link = -1;
        long n = ov_read(&vf, buffer, frames * 2 * channels, &link);
        ++reads;
        /* ov_read gives 0 before the end too, keeping the frames, when the
           next link has more channels than the request holds a frame of:
           then it is asked again for more, so that the link is read. */
        asked_again = n == 0 && !asked_again && vf.ready_state == INITSET &&
                      vorbis_synthesis_pcmout(&vf.vd, NULL) > 0;
        if (asked_again)
            continue;
        if (n == 0)
            break;
        h = fnv_int(h, n);
        if (n < 0) {
            ++failed;
            /* A link whose setup failed leaves Tremor with half-built
               codebooks that the next read would divide by; Quillo stops
               there too. */
            if (n == OV_EBADLINK)
                break;
            if (++failed_run >= max_failed_run)
                break;
            continue;
        }
        failed_run = 0;
        h = fnv_int(h, link);
        h = fnv(h, buffer, (size_t)n);
        if (raw)
            fwrite(buffer, 1, (size_t)n, raw);
        bytes += n;
        long_block_reads += vf.vd.W != 0;
        if (reads >= max_reads)
            break;
    }
    printf(" reads %lld failed %lld bytes %lld long-block reads %lld digest %016llx\n", reads, failed,
           bytes, long_block_reads, (unsigned long long)h);
    fflush(stdout);
    ov_clear(&vf);
}

/* Fills a large area of the stack below the caller with 0xFF and leaves it
   so: a function called next from the same frame has its locals there, and
   one that reads a local it never wrote reads -1 in every byte, as the
   hostile seek files need to show Tremor's fault. */
__attribute__((noinline)) static void fill_stack(void)
{
    volatile unsigned char area[256 * 1024];
    for (size_t i = 0; i < sizeof area; ++i)
        area[i] = 0xff;
}

typedef int (*seek_function)(OggVorbis_File*, ogg_int64_t);

__attribute__((noinline)) static int seek_on_filled_stack(seek_function seek, OggVorbis_File* vf, ogg_int64_t pos)
{
    fill_stack();
    return seek(vf, pos);
}

/* Seeks each file to 17 positions from its start to its end, a third of
   the way and one past the end, each with ov_pcm_seek_page and with
   ov_pcm_seek, on a stack filled with 0xFF; prints per seek what it
   returned, where ov_pcm_tell says the decoder is, and the bytes and a
   digest of up to 4 ov_read calls after it (of all of them to the end, from
   the middle). */
static void dump_seeks(const char* path)
{
    static char buffer[4096 * 2 * 255];
    FILE* in = fopen(path, "rb");
    OggVorbis_File vf;
    if (!in || ov_open(in, &vf, NULL, 0) < 0) {
        printf("%s: not opened\n", path);
        if (in)
            fclose(in);
        return;
    }
    const ogg_int64_t total = ov_pcm_total(&vf, -1);
    printf("%s: total %lld", path, (long long)total);
    int stopped = 0;
    for (int i = 0; i <= 18 && !stopped; ++i) {
        const ogg_int64_t pos = i == 18 ? total + 1 : i == 17 ? total / 3 : total * i / 16;
        for (int page = 1; page >= 0 && !stopped; --page) {
            const int r = seek_on_filled_stack(page ? ov_pcm_seek_page : ov_pcm_seek, &vf, pos);
            printf(" | %s %lld: %d tell %lld", page ? "page" : "pcm", (long long)pos, r, (long long)ov_pcm_tell(&vf));
            /* A link whose setup failed cannot be read on (as in dump_file). */
            if (r == OV_EBADLINK) {
                stopped = 1;
                break;
            }
            uint64_t h = 0xcbf29ce484222325ull;
            const int reads = i == 8 ? 1000000 : 4;
            long long bytes = 0;
            for (int k = 0; k < reads; ++k) {
                vorbis_info* vi = ov_info(&vf, -1);
                const int channels = vi && vi->channels > 0 ? vi->channels : 1;
                int link = -1;
                const long n = ov_read(&vf, buffer, 4096 * 2 * channels, &link);
                if (n == 0)
                    break;
                if (n == OV_EBADLINK) {
                    stopped = 1;
                    break;
                }
                h = fnv_int(fnv_int(h, n), link);
                if (n > 0) {
                    h = fnv(h, buffer, (size_t)n);
                    bytes += n;
                }
            }
            printf(" read %lld %016llx", bytes, (unsigned long long)h);
        }
    }
    printf("\n");
    fflush(stdout);
    ov_clear(&vf);
}

#ifdef QUILLO_OWN_TREMOR
/* Decodes each file twice side by side, with ov_read and with our
   quillo_ov_read_fixed, each call asking for the same number of frames (in
   turn from request_frames), and checks every step: the same return (frames against bytes), the same link,
   and the values packed as ov_read packs them are its bytes. Prints one
   line per file in the form tremor_lowlevel.c prints (its digest over the
   32-bit values, computed the same way), with "differs from ov_read at
   read N" when a step did not agree. */
static void dump_fixed(const char* path)
{
    static char buffer[4096 * 2 * 255];
    static ogg_int32_t values[4096 * 255], interleaved[4096 * 255];
    FILE* in16 = fopen(path, "rb");
    FILE* in32 = fopen(path, "rb");
    OggVorbis_File vf16, vf32;
    const int opened = in16 && in32 ? ov_open(in16, &vf16, NULL, 0) : -1;
    if (opened < 0 || ov_open(in32, &vf32, NULL, 0) < 0) {
        printf("%s: open %d\n", path, opened);
        if (opened >= 0)
            ov_clear(&vf16);
        else if (in16)
            fclose(in16);
        if (in32)
            fclose(in32);
        return;
    }
    uint64_t h = 0xcbf29ce484222325ull;
    long long frames = 0, holes = 0, reads = 0, differs = -1;
    int last_link = -1, last_channels = -1, failed_run = 0, stopped = 0;
    long n32_before = -1;
    for (;; ++reads) {
        vorbis_info* vi = ov_info(&vf32, -1);
        const int channels_before = vi && vi->channels > 0 ? vi->channels : 1;
        int want = request_frames[reads % (sizeof request_frames / sizeof request_frames[0])];
        if (reads > 0 && n32_before == 0)
            want = 4096;
        int link16 = -1, link32 = -1;
        const long n16 = ov_read(&vf16, buffer, want * 2 * channels_before, &link16);
        const long n32 = quillo_ov_read_fixed(&vf32, values, want, &link32);
        const int channels = ov_info(&vf32, -1)->channels;
        n32_before = n32;
        if (n32 > 0) {
            for (long j = 0; j < n32; ++j)
                for (int c = 0; c < channels; ++c)
                    interleaved[j * channels + c] = values[c * n32 + j];
        }
        /* The step against ov_read's. */
        if (differs < 0) {
            int same = n32 > 0 ? n16 == n32 * 2 * channels && link16 == link32 : n16 == n32;
            for (long k = 0; same && n32 > 0 && k < n32 * channels; ++k) {
                const ogg_int32_t v = interleaved[k] >> 9;
                const short packed = (short)(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
                same = memcmp(&packed, buffer + 2 * k, 2) == 0;
            }
            if (!same)
                differs = reads;
        }
        if (n32 == 0) {
            /* Both give 0 before the end too, when the next link has more
               channels than the request holds a frame of: ask again for
               more. */
            if (n16 == 0 && vf32.ready_state == INITSET && vorbis_synthesis_pcmout(&vf32.vd, NULL) > 0 &&
                vorbis_synthesis_pcmout(&vf16.vd, NULL) > 0)
                continue;
            break;
        }
        if (n32 < 0) {
            if (n32 == OV_EBADLINK) {
                stopped = 1;
                break;
            }
            h = fnv_int(h, n32);
            last_link = last_channels = -1;
            holes += n32 == OV_HOLE;
            if (++failed_run >= max_failed_run) {
                stopped = 1;
                break;
            }
            continue;
        }
        failed_run = 0;
        if (link32 != last_link || channels != last_channels) {
            h = fnv_int(fnv_int(h, link32), channels);
            last_link = link32;
            last_channels = channels;
        }
        for (long k = 0; k < n32 * channels; ++k)
            h = fnv_int(h, interleaved[k]);
        frames += n32;
        if (reads >= max_reads)
            break;
    }
    printf("%s: frames %lld holes %lld digest %016llx%s", path, frames, holes, (unsigned long long)h,
           stopped ? " stopped" : "");
    if (differs >= 0)
        printf(" differs from ov_read at read %lld", differs);
    printf("\n");
    fflush(stdout);
    ov_clear(&vf16);
    ov_clear(&vf32);
}

/* Writes every frame's 32-bit values (quillo_ov_read_fixed's, interleaved
   here, native byte order) to raw, holes passed over: what the floor-0 test holds
   against the reference decoder's floats. Returns 0 when the file opened. */
static int write_fixed(const char* path, FILE* raw)
{
    static ogg_int32_t values[4096 * 255], interleaved[4096 * 255];
    FILE* in = fopen(path, "rb");
    OggVorbis_File vf;
    if (!in || ov_open(in, &vf, NULL, 0) < 0) {
        fprintf(stderr, "%s: not opened\n", path);
        if (in)
            fclose(in);
        return 1;
    }
    int failed_run = 0;
    for (long reads = 0; reads < max_reads; ++reads) {
        int link = -1;
        const long n = quillo_ov_read_fixed(&vf, values, 4096, &link);
        if (n == 0 || n == OV_EBADLINK)
            break;
        if (n < 0) {
            if (++failed_run >= max_failed_run)
                break;
            continue;
        }
        failed_run = 0;
        const int channels = ov_info(&vf, -1)->channels;
        for (long j = 0; j < n; ++j)
            for (int c = 0; c < channels; ++c)
                interleaved[j * channels + c] = values[c * n + j];
        fwrite(interleaved, sizeof interleaved[0], (size_t)(n * channels), raw);
    }
    ov_clear(&vf);
    return 0;
}
#endif

int main(int argc, char** argv)
{
#ifdef QUILLO_OWN_TREMOR
    if (argc >= 2 && strcmp(argv[1], "--fixed") == 0) {
        fprintf(stderr, "simd path: %s\n", quillo_tremor_simd_path());
        for (int i = 2; i < argc; ++i)
            dump_fixed(argv[i]);
        return 0;
    }
    if (argc >= 4 && strcmp(argv[1], "--raw-fixed") == 0) {
        FILE* raw = fopen(argv[2], "wb");
        if (!raw) {
            perror(argv[2]);
            return 1;
        }
        const int status = write_fixed(argv[3], raw);
        return fclose(raw) == 0 ? status : 1;
    }
#endif
    if (argc >= 2 && strcmp(argv[1], "--seek") == 0) {
        for (int i = 2; i < argc; ++i)
            dump_seeks(argv[i]);
        return 0;
    }
    if (argc >= 4 && strcmp(argv[1], "--raw") == 0) {
        FILE* raw = fopen(argv[2], "wb");
        if (!raw) {
            perror(argv[2]);
            return 1;
        }
        dump_file(argv[3], raw);
        return fclose(raw) == 0 ? 0 : 1;
    }
    if (argc < 2) {
        fprintf(stderr, "usage: tremor_dump FILE...\n       tremor_dump --raw OUT FILE\n");
        return 1;
    }
#ifdef QUILLO_OWN_TREMOR
    fprintf(stderr, "simd path: %s\n", quillo_tremor_simd_path());
#endif
    for (int i = 1; i < argc; ++i)
        dump_file(argv[i], NULL);
    return 0;
}
