/* The vector forms of the inverse MDCT (mdct_fast.c picks one). Each gives
   the same bytes as Tremor's mdct_backward for every input. */
#ifndef QUILLO_TREMOR_MDCT_SIMD_H
#define QUILLO_TREMOR_MDCT_SIMD_H

#include "mdct.h"

void tremor_mdct_backward_avx2(int n, DATA_TYPE* in, DATA_TYPE* out);

#endif
