/* The probe on processors without x86's vector levels: the portable code is
   all there is. */
#include "platform/cpu_level.h"

enum cpu_level cpu_level_of_processor(void) { return cpu_level_portable; }
