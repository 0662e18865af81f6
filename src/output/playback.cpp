// Stand-in until playback lands.
#include "output/playback.h"

#include <cstdio>

int playback_open(double, uint16_t, uint16_t, int)
{
    std::fputs("No audio device present.\n", stderr);
    return -1;
}

int playback_write(const void*, uint32_t byte_length) { return static_cast<int>(byte_length); }

int playback_close() { return 0; }
