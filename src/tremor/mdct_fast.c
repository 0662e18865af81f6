// replaces: mdct.c
/* The inverse MDCT. Tremor's own mdct.c, compiled here under another name,
   is the portable form in the table of dsp.h; mdct_avx2.c gives the same
   bytes with AVX2 (see there for how). The table is what our synthesis
   calls; mdct_backward itself stays for Tremor's own callers. */
#define mdct_backward tremor_mdct_backward_portable
#include "mdct.c"
#undef mdct_backward

#include "dsp.h"

void mdct_backward(int n, DATA_TYPE* in, DATA_TYPE* out) { tremor_dsp.mdct_backward(n, in, out); }
