/* The reference decoder's output for a file: libvorbis's own float decoder
   (ov_read_float), every frame as 32-bit floats, interleaved, to a raw file.
   The precision benchmark measures Quillo's output against it. Built by
   bench/precision_bench.sh against the system's libvorbisfile (its symbols
   clash with Tremor's, so it is a program of its own).

   Usage: reference_float_decode IN.ogg OUT.f32 */
#include <stdio.h>
#include <stdlib.h>

#include <vorbis/vorbisfile.h>

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s IN.ogg OUT.f32\n", argv[0]);
        return 2;
    }
    OggVorbis_File vf;
    if (ov_fopen(argv[1], &vf) != 0) {
        fprintf(stderr, "%s: not Ogg Vorbis\n", argv[1]);
        return 1;
    }
    FILE* out = fopen(argv[2], "wb");
    if (!out) {
        perror(argv[2]);
        return 1;
    }
    const int channels = ov_info(&vf, -1)->channels;
    float* frame = malloc(sizeof(float) * (size_t)channels * 4096);
    int link = 0;
    for (;;) {
        float** pcm = NULL;
        const long n = ov_read_float(&vf, &pcm, 4096, &link);
        if (n == 0)
            break;
        if (n < 0)
            continue;
        if (ov_info(&vf, -1)->channels != channels)
            break;
        for (long j = 0; j < n; j++)
            for (int c = 0; c < channels; c++)
                frame[j * channels + c] = pcm[c][j];
        if (fwrite(frame, sizeof(float) * (size_t)channels, (size_t)n, out) != (size_t)n) {
            perror(argv[2]);
            return 1;
        }
    }
    free(frame);
    ov_clear(&vf);
    return fclose(out) == 0 ? 0 : 1;
}
