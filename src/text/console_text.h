// Text that comes from outside the program (tags, vendor strings, file names)
// made safe to show on a terminal: no byte of it can move the cursor, clear
// the screen, retitle the window or ring the bell. Pure functions over bytes.
#pragma once

#include <cstddef>
#include <string>

// Longest shown text of a comment, in bytes; a longer one is cut and its
// whole size added.
constexpr size_t console_comment_limit = 200;

// The bytes of text (length of them, NULs included) as they may be shown.
// Kept as they are: tab, printable ASCII, backslash, every valid UTF-8
// character from U+00A0 up, and bytes that are not UTF-8 at all (a Windows
// console shows them in its code page). Escaped: the bytes 0x00-0x1F but tab,
// and 0x7F, as \x1b (two lower-case hex digits); the C1 controls
// U+0080-U+009F (C2 80 to C2 9F) as \u0085.
std::string console_escape(const char* text, size_t length);

// A count as the console shows it: 402560 as "402,560".
std::string with_thousands(unsigned long long n);

// A file name to show: escaped as above, never cut. A null name shows as "".
// Leaves errno as it was.
std::string console_name(const char* name);

// A comment or vendor string to show: escaped as above; when that is longer
// than console_comment_limit bytes, the whole characters and escapes that fit
// in it, then "... (402,560 bytes)" with the comment's whole length.
std::string console_comment(const char* text, size_t length);
