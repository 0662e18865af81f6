// Stand-in until the tag reader lands.
#include "replaygain/replaygain.h"

double replaygain_scale(const char*, int, int) { return 1.0; }
