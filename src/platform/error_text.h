// The system's own words for an error code, for the console messages that
// report a failed platform call (see platform_last_error in file_search.h).
#pragma once

// A new text for code, ending in the system's line break. Never null unless
// memory is short; release it with error_text_free.
char* error_text_new(int code);

// Releases a text from error_text_new. Accepts null.
void error_text_free(char* text);
