/* Compares a WAV file of Quillo's with the reference decoder's floats
   (reference_float_decode): the signal-to-error ratio in dB, and how many
   samples lie beyond full scale in each (those a format held at full scale
   shows as clipped). Reads 16-, 24- and 32-bit PCM and 32-bit float WAV
   files as Quillo writes them (a 44-byte header).

   Usage: precision_compare REF.f32 OUT.wav
   Prints: snr_db samples beyond_full_scale_ref beyond_full_scale_out at_full_scale_out snr_within_db
           largest_difference
   (snr_within_db over the samples the reference keeps within full scale,
   where no integer format has to hold a value; the largest difference of a
   sample from the reference's, in 16-bit steps, 2^-15) */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

static uint32_t le(const unsigned char* p, int n)
{
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; i--)
        v = (v << 8) | p[i];
    return v;
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s REF.f32 OUT.wav\n", argv[0]);
        return 2;
    }
    FILE* ref = fopen(argv[1], "rb");
    FILE* wav = fopen(argv[2], "rb");
    if (!ref || !wav) {
        perror("open");
        return 1;
    }
    unsigned char h[44];
    if (fread(h, 1, 44, wav) != 44 || memcmp(h, "RIFF", 4) != 0) {
        fprintf(stderr, "%s: not a WAV file\n", argv[2]);
        return 1;
    }
    const int tag = (int)le(h + 20, 2);
    const int bits = (int)le(h + 34, 2);
    const int bytes = bits / 8;
    double signal = 0, error = 0, signal_within = 0, error_within = 0;
    double largest = 0;
    long long samples = 0, beyond_ref = 0, beyond_out = 0, at_full_out = 0;
    unsigned char w[4];
    float r;
    while (fread(&r, sizeof r, 1, ref) == 1 && fread(w, (size_t)bytes, 1, wav) == 1) {
        double x;
        if (tag == 3) {
            float f;
            memcpy(&f, w, 4);
            x = f;
        } else if (bytes == 1) {
            x = ((int)w[0] - 128) / 128.0;
        } else {
            const uint32_t u = le(w, bytes) << (32 - bits);
            x = (int32_t)u / 2147483648.0;
        }
        const double full = tag == 3 ? 1.0 : 1.0 - ldexp(1.0, 1 - bits);
        signal += (double)r * r;
        error += (x - r) * (x - r);
        if (fabs(x - r) > largest)
            largest = fabs(x - r);
        beyond_ref += fabs(r) > 1.0;
        if (fabs(r) <= 1.0) {
            signal_within += (double)r * r;
            error_within += (x - r) * (x - r);
        }
        beyond_out += fabs(x) > 1.0;
        at_full_out += fabs(x) >= full;
        samples++;
    }
    const double snr = error > 0 ? 10.0 * log10(signal / error) : INFINITY;
    const double within = error_within > 0 ? 10.0 * log10(signal_within / error_within) : INFINITY;
    printf("%.2f %lld %lld %lld %lld %.2f %.3f\n", snr, samples, beyond_ref, beyond_out, at_full_out, within,
           largest * 32768.0);
    return 0;
}
