// Prints the SIMD path that each module with vector forms chose while the
// program started, one line each: "tremor: sse2" (only when our own Tremor
// is linked) and "dither: avx2". The tests of QUILLO_SIMD run it as they
// would run the program, with the environment they give it.
#include <cstdio>

#include "samples/dither.h"
#if QUILLO_OWN_TREMOR
#include "quillo_tremor.h"
#endif

int main()
{
#if QUILLO_OWN_TREMOR
    std::printf("tremor: %s\n", quillo_tremor_simd_path());
#endif
    std::printf("dither: %s\n", dither_simd_path());
    return 0;
}
