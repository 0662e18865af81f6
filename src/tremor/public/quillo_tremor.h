/* What Quillo's own Tremor adds to Tremor's interface: which SIMD path its
   decoding takes. The path is chosen once, when the library is loaded, from
   the processor and the environment variable QUILLO_TREMOR_SIMD (avx2, sse2
   or portable: no higher than the processor has). */
#ifndef QUILLO_TREMOR_H
#define QUILLO_TREMOR_H

#ifdef __cplusplus
extern "C" {
#endif

/* "avx2", "sse2" or "portable". */
const char* quillo_tremor_simd_path(void);

#ifdef __cplusplus
}
#endif

#endif
