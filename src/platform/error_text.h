// The system's own words for an error code, for the console messages that
// report a failed platform call (see platform_last_error in file_search.h).
#pragma once

#include <string>

// The text for code, ending in the system's line break. A code the system
// has no text for gives "Unknown error N" with a line break.
std::string error_text(int code);
