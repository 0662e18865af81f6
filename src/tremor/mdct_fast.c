// replaces: mdct.c
/* The inverse MDCT, chosen by SIMD level. Tremor's own mdct.c, compiled here
   under another name, is the portable definition; mdct_avx2.c gives the same
   bytes with AVX2 (see there for how). */
#define mdct_backward tremor_mdct_backward_portable
#include "mdct.c"
#undef mdct_backward

#include "simd.h"
#include "mdct_simd.h"

void mdct_backward(int n, DATA_TYPE* in, DATA_TYPE* out)
{
#if defined(__x86_64__) || defined(_M_X64)
    if (tremor_simd() >= tremor_simd_avx2) {
        tremor_mdct_backward_avx2(n, in, out);
        return;
    }
#endif
    tremor_mdct_backward_portable(n, in, out);
}
