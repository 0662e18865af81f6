/* Decodes Ogg Vorbis files with whichever Tremor it is linked to and prints
   one line per file that sums up everything a program gets from it: what
   ov_open returned, each link's channels and rate, and a digest of every
   ov_read return value, link number and byte. It is built twice, against the
   system's libvorbisidec and against ours, so the identity test compares
   the two lines of each file (the two libraries cannot share a program: their
   symbols are the same).
   Usage: tremor_dump FILE...      (with --raw OUT FILE: the bytes themselves) */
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
    int failed_run = 0;
    for (;;) {
        vorbis_info* vi = ov_info(&vf, -1);
        int channels = vi && vi->channels > 0 ? vi->channels : 1;
        int frames = request_frames[reads % (sizeof request_frames / sizeof request_frames[0])];
        int link = -1;
        long n = ov_read(&vf, buffer, frames * 2 * channels, &link);
        ++reads;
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

int main(int argc, char** argv)
{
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
