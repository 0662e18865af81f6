// replaces: floor0.c
// forked: floor0.c floor0_look e8b89d35c230b6ed8c55be1b41c5becfe9dcfec6a81e8cf7752ecebd418628b2
// forked: floor0.c floor0_free_look db4736a7c3804a451a53eb3817ce09606790a5c5f2c69d7c181c2a09af78f357
// forked: floor0.c floor0_inverse1 f2aab003ab01b73bd014c2ee4b705b1938f97d5d09e1f2df4c09a6380ad9084b
// forked: floor0.c floor0_inverse2 6d801b7392f9242a8859a28f7f9904e3c45aa587cfc5f49335d2c92b891a76be
// forked: floor0.c vorbis_lsp_to_curve 06f6360d5d4d7481df02c2925fae4e5fea4bde0d23796f383b628bd816761ac2
/* Tremor's floor0.c with the curve computed as the reference decoder
   (libvorbis) computes it, instead of Tremor's approximations, which put
   whole files of the earliest encoders 11-24 dB away from it:
   - the Bark map is the formula, floor(bark(rate/2/n*j) * ln / bark(rate/2)),
     in the reference's float steps (Tremor's integer Bark table puts most
     bins one or two bands off);
   - the curve is the product over the LSP roots and its fromdB in floating
     point (Tremor uses 14-bit cosines, 1/8-dB steps and a 64-entry inverse
     square root);
   - the amplitude keeps its fraction (Tremor keeps 1/16 dB).
   Floor 0 is rare and runs once per packet and channel, so precision comes
   first. The bytes must be the same on every build and system, so no
   function of the C library's mathematics is called: cos, atan, exp and
   sqrt are our own (argument reduction and fixed series, + - * / only, in
   IEEE double and float, which -ffp-contract=off keeps exact). Everything
   else of the file (the setup unpacking) is Tremor's. */
#define floor0_exportbundle tremor_floor0_exportbundle
#define vorbis_lsp_to_curve tremor_vorbis_lsp_to_curve
/* Tremor's file as it is; its warnings are not ours to fix. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include "floor0.c"
#pragma GCC diagnostic pop
#undef floor0_exportbundle
#undef vorbis_lsp_to_curve

#include <float.h>
#include <stdint.h>

/*************** our own mathematics ************/

static const double own_pi = 3.14159265358979311600e+00;
static const double own_pi_2 = 1.57079632679489655800e+00;
static const double own_pi_4 = 7.85398163397448278999e-01;

/* sum of c[i] * x^i, highest first */
static double horner(const double* c, int count, double x)
{
    double s = c[count - 1];
    for (int i = count - 2; i >= 0; i--)
        s = s * x + c[i];
    return s;
}

/* cos and sin of |r| <= pi/4 by their series, far past double's precision */
static double cos_series(double r)
{
    static const double c[] = {1.0,
                               -1.0 / 2,
                               1.0 / 24,
                               -1.0 / 720,
                               1.0 / 40320,
                               -1.0 / 3628800,
                               1.0 / 479001600,
                               -1.0 / 87178291200.0,
                               1.0 / 20922789888000.0,
                               -1.0 / 6402373705728000.0,
                               1.0 / 2432902008176640000.0,
                               -1.0 / 1124000727777607680000.0,
                               1.0 / 620448401733239439360000.0};
    return horner(c, (int)(sizeof c / sizeof c[0]), r * r);
}

static double sin_series(double r)
{
    static const double c[] = {1.0,
                               -1.0 / 6,
                               1.0 / 120,
                               -1.0 / 5040,
                               1.0 / 362880,
                               -1.0 / 39916800,
                               1.0 / 6227020800.0,
                               -1.0 / 1307674368000.0,
                               1.0 / 355687428096000.0,
                               -1.0 / 121645100408832000.0,
                               1.0 / 51090942171709440000.0,
                               -1.0 / 25852016738884976640000.0};
    return r * horner(c, (int)(sizeof c / sizeof c[0]), r * r);
}

/* cos(x) for |x| below 10^6 (LSP values, 8.24, stay below 128 even in a
   damaged stream): x less the nearest multiple of pi/2, taken off in two
   parts (the first with its low 20 bits clear, so its multiples are
   exact). */
static double own_cos(double x)
{
    static const double pio2_1 = 1.57079632673412561417e+00;  /* first 33 bits of pi/2 */
    static const double pio2_1t = 6.07710050650619224932e-11; /* pi/2 - pio2_1 */
    if (x < 0)
        x = -x;
    if (!(x < 1e6))
        return 1.0; /* never from a stream: LSP values are 8.24 */
    const long q = (long)(x / own_pi_2 + 0.5);
    const double r = (x - (double)q * pio2_1) - (double)q * pio2_1t;
    switch (q & 3) {
    case 0:
        return cos_series(r);
    case 1:
        return -sin_series(r);
    case 2:
        return -cos_series(r);
    default:
        return sin_series(r);
    }
}

/* atan(x): 1/x above 1, then (x-1)/(x+1) above tan(pi/8), then the series
   on |x| <= tan(pi/8), where 40 terms leave nothing of double's. */
static double own_atan(double x)
{
    const int negative = x < 0;
    if (negative)
        x = -x;
    if (!(x < DBL_MAX))
        return negative ? -own_pi_2 : own_pi_2;
    const int inverted = x > 1.0;
    if (inverted)
        x = 1.0 / x;
    double base = 0.0;
    if (x > 0.41421356237309503) {
        base = own_pi_4;
        x = (x - 1.0) / (x + 1.0);
    }
    double c[40];
    for (int k = 0; k < 40; k++)
        c[k] = (k & 1 ? -1.0 : 1.0) / (2 * k + 1);
    double r = base + x * horner(c, 40, x * x);
    if (inverted)
        r = own_pi_2 - r;
    return negative ? -r : r;
}

/* 2^k for the range exp needs, exactly, from its bits */
static double power_of_two(int k)
{
    const uint64_t bits = (uint64_t)(k + 1023) << 52;
    double d;
    memcpy(&d, &bits, sizeof d);
    return d;
}

/* exp(y), y held to +-700: y less the nearest multiple of ln 2 (in two
   parts, as in own_cos), the series on what is left (|r| <= 0.35), times
   the power of two. */
static double own_exp(double y)
{
    static const double ln2_hi = 6.93147180369123816490e-01;
    static const double ln2_lo = 1.90821492927058770002e-10;
    static const double c[] = {1.0,
                               1.0,
                               1.0 / 2,
                               1.0 / 6,
                               1.0 / 24,
                               1.0 / 120,
                               1.0 / 720,
                               1.0 / 5040,
                               1.0 / 40320,
                               1.0 / 362880,
                               1.0 / 3628800,
                               1.0 / 39916800,
                               1.0 / 479001600,
                               1.0 / 6227020800.0,
                               1.0 / 87178291200.0,
                               1.0 / 1307674368000.0,
                               1.0 / 20922789888000.0,
                               1.0 / 355687428096000.0,
                               1.0 / 6402373705728000.0};
    if (y > 700)
        y = 700;
    if (y < -700)
        return 0.0;
    const double t = y / 6.93147180559945286227e-01;
    const int k = (int)(t < 0 ? t - 0.5 : t + 0.5);
    const double r = (y - k * ln2_hi) - k * ln2_lo;
    return horner(c, (int)(sizeof c / sizeof c[0]), r) * power_of_two(k);
}

/* sqrt(a) for a > 0: a scaled into [1/4, 1) by powers of 4, then Newton's
   steps from a line through the ends, each of which doubles the digits. */
static double own_sqrt(double a)
{
    if (!(a > 0))
        return 0.0;
    if (!(a <= DBL_MAX))
        return a;
    double scale = 1.0;
    while (a >= 1.0) {
        a *= 0.25;
        scale *= 2.0;
    }
    while (a < 0.25) {
        a *= 4.0;
        scale *= 0.5;
    }
    double r = 0.5 + 0.5 * a;
    for (int i = 0; i < 6; i++)
        r = 0.5 * (r + a / r);
    return r * scale;
}

/* The reference decoder's toBARK(x) for a float x, in its own steps: the
   arguments of atan in float, the sum in double. */
static double bark(float x)
{
    const float a = .00074f * x;
    const float b = x * x * 1.85e-8f;
    const float c = 1e-4f * x;
    return 13.1f * own_atan(a) + 2.24f * own_atan(b) + c;
}

/*************** the floor ************/

typedef struct {
    int n;    /* half the block size */
    int ln;   /* Bark map size */
    int m;    /* order */
    int* map; /* n bins to Bark bands, then -1 */
    float* w; /* by band: 2 cos(pi k / ln), as the reference rounds it */
    vorbis_info_floor0* vi;
} floor0_exact_look;

static void floor0_exact_free_look(vorbis_look_floor* i)
{
    floor0_exact_look* look = (floor0_exact_look*)i;
    if (look) {
        _ogg_free(look->map);
        _ogg_free(look->w);
        memset(look, 0, sizeof(*look));
        _ogg_free(look);
    }
}

/* The Bark map and the band frequencies, with the reference decoder's
   float steps (its floor0_map_lazy_init and lsp.c), so that no bin falls in
   another band by a rounding. */
static vorbis_look_floor* floor0_exact_look_make(vorbis_dsp_state* vd, vorbis_info_mode* mi, vorbis_info_floor* i)
{
    vorbis_info* vi = vd->vi;
    codec_setup_info* ci = (codec_setup_info*)vi->codec_setup;
    vorbis_info_floor0* info = (vorbis_info_floor0*)i;
    floor0_exact_look* look = (floor0_exact_look*)_ogg_calloc(1, sizeof(*look));
    look->m = info->order;
    look->n = (int)(ci->blocksizes[mi->blockflag] / 2);
    look->ln = (int)info->barkmap;
    look->vi = info;

    look->map = (int*)_ogg_malloc((look->n + 1) * sizeof(*look->map));
    const float half_rate = (float)info->rate / 2.f;
    const float scale = (float)(look->ln / bark(half_rate));
    for (int j = 0; j < look->n; j++) {
        const double band = bark(half_rate / (float)look->n * (float)j) * scale;
        int val = band < (double)look->ln ? (int)band : look->ln - 1;
        if (val < 0)
            val = 0;
        look->map[j] = val;
    }
    look->map[look->n] = -1;

    look->w = (float*)_ogg_malloc(look->ln * sizeof(*look->w));
    const float wdel = (float)(own_pi / look->ln);
    for (int k = 0; k < look->ln; k++)
        look->w[k] = (float)(2.0 * own_cos((double)(wdel * (float)k)));
    return (vorbis_look_floor*)look;
}

/* Tremor's, keeping the amplitude as read (ampraw), not rounded to 1/16 dB. */
static void* floor0_exact_inverse1(vorbis_block* vb, vorbis_look_floor* i)
{
    floor0_exact_look* look = (floor0_exact_look*)i;
    vorbis_info_floor0* info = look->vi;
    int j, k;

    int ampraw = oggpack_read(&vb->opb, info->ampbits);
    if (ampraw > 0) { /* also handles the -1 out of data case */
        int booknum = oggpack_read(&vb->opb, _ilog(info->numbooks));

        if (booknum != -1 && booknum < info->numbooks) { /* be paranoid */
            codec_setup_info* ci = (codec_setup_info*)vb->vd->vi->codec_setup;
            codebook* b = ci->fullbooks + info->books[booknum];
            ogg_int32_t last = 0;
            ogg_int32_t* lsp = (ogg_int32_t*)_vorbis_block_alloc(vb, sizeof(*lsp) * (look->m + 1));

            if (vorbis_book_decodev_set(b, lsp, &vb->opb, look->m, -24) == -1)
                goto eop;
            for (j = 0; j < look->m;) {
                for (k = 0; j < look->m && k < b->dim; k++, j++)
                    lsp[j] += last;
                last = lsp[j - 1];
            }

            lsp[look->m] = ampraw;
            return (lsp);
        }
    }
eop:
    return (NULL);
}

/* The product of a position's bins with its curve value f: Tremor's scale
   (f = 1 is 2^16 in the decoder's fixed point), rounded, and held to 32 bits
   where a damaged stream asks for more. */
static ogg_int32_t scaled(ogg_int32_t x, double f)
{
    const double v = (double)x * f;
    if (v >= 2147483647.0)
        return 2147483647;
    if (v <= -2147483648.0)
        return (ogg_int32_t)-2147483647 - 1;
    return v < 0 ? -(ogg_int32_t)(-v + 0.5) : (ogg_int32_t)(v + 0.5);
}

/* The reference decoder's vorbis_lsp_to_curve (lsp.c, its exact version)
   in its float steps, the curve applied to the residue in out. */
static int floor0_exact_inverse2(vorbis_block* vb, vorbis_look_floor* i, void* memo, ogg_int32_t* out)
{
    floor0_exact_look* look = (floor0_exact_look*)i;
    vorbis_info_floor0* info = look->vi;
    const int m = look->m;
    (void)vb;

    if (!memo) {
        memset(out, 0, sizeof(*out) * look->n);
        return 0;
    }
    const ogg_int32_t* lsp = (const ogg_int32_t*)memo;
    const long long maxval = info->ampbits < 63 ? ((long long)1 << info->ampbits) - 1 : 1;
    const float amp = (float)lsp[m] / (float)maxval * (float)info->ampdB;
    const float ampoffset = (float)info->ampdB;

    /* 2 cos of each LSP value (8.24 here) */
    float* c = (float*)alloca(sizeof(*c) * (m + 1));
    for (int j = 0; j < m; j++)
        c[j] = (float)(2.0 * own_cos(lsp[j] / 16777216.0));

    int j = 0;
    while (j < look->n) {
        const int k = look->map[j];
        const float w = look->w[k];
        float p = .5f;
        float q = .5f;
        int r;
        for (r = 1; r < m; r += 2) {
            q *= w - c[r - 1];
            p *= w - c[r];
        }
        if (r == m) {
            /* odd order: the last coefficient */
            q *= w - c[r - 1];
            p *= p * (4.f - w * w);
            q *= q;
        } else {
            p *= p * (2.f - w);
            q *= q * (2.f + w);
        }
        const double s = own_sqrt((double)(p + q));
        /* fromdB(amp / s - ampoffset), float as the reference keeps it; a
           zero sum (a band on a root) is as loud as a float goes. */
        double f;
        if (s > 0) {
            const double db = amp / s - ampoffset;
            f = db * .11512925f > 88.7 ? FLT_MAX : (float)own_exp(db * .11512925f);
        } else {
            f = FLT_MAX;
        }
        f *= 65536.0;
        do {
            out[j] = scaled(out[j], f);
            j++;
        } while (look->map[j] == k);
    }
    return 1;
}

vorbis_func_floor floor0_exportbundle = {&floor0_unpack,         &floor0_exact_look_make, &floor0_free_info,
                                         &floor0_exact_free_look, &floor0_exact_inverse1,  &floor0_exact_inverse2};
