/* The least a program can do to turn an Ogg Vorbis file into 16-bit PCM with
   Tremor: open it, read blocks with ov_read, write the bytes out. The decode
   benchmark compares the real program against this loop.
   Usage: bare_tremor_loop IN.ogg OUT.pcm */
#include <stdio.h>

#include <tremor/ivorbisfile.h>

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: bare_tremor_loop IN.ogg OUT.pcm\n");
        return 1;
    }
    FILE* in = fopen(argv[1], "rb");
    if (!in) {
        perror(argv[1]);
        return 1;
    }
    OggVorbis_File vf;
    if (ov_open(in, &vf, NULL, 0) < 0) {
        fprintf(stderr, "%s: not an Ogg Vorbis file\n", argv[1]);
        fclose(in);
        return 1;
    }
    FILE* out = fopen(argv[2], "wb");
    if (!out) {
        perror(argv[2]);
        ov_clear(&vf);
        return 1;
    }
    /* 4096 frames of 16-bit samples for the file's channel count. */
    static char buffer[4096 * 2 * 255];
    const int size = 4096 * 2 * ov_info(&vf, -1)->channels;
    int link = 0;
    long n;
    while ((n = ov_read(&vf, buffer, size, &link)) != 0) {
        if (n > 0)
            fwrite(buffer, 1, (size_t)n, out);
    }
    ov_clear(&vf);
    return fclose(out) == 0 ? 0 : 1;
}
