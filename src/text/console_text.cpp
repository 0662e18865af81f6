#include "text/console_text.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

const char hex_digits[] = "0123456789abcdef";

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The length of the valid UTF-8 character at text[at], or 0 when the byte
// there does not start one: overlong forms, surrogates and values beyond
// U+10FFFF are not characters, so each of their bytes stands alone.
size_t utf8_length(const unsigned char* text, size_t at, size_t length)
{
    const unsigned char b = text[at];
    size_t n = 0;
    uint32_t lowest = 0;
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
        lowest = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        lowest = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        lowest = 0x10000;
    } else {
        return 0;
    }
    if (length - at < n)
        return 0;
    uint32_t value = b & (0x7F >> n);
    for (size_t i = 1; i < n; ++i) {
        if (!is_continuation(text[at + i]))
            return 0;
        value = (value << 6) | (text[at + i] & 0x3F);
    }
    if (value < lowest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    return n;
}

// Appends to shown the form of the one unit at text[at] (an escape, a whole
// character or a lone byte) and returns how many input bytes it took.
size_t append_unit(std::string* shown, const unsigned char* text, size_t at, size_t length)
{
    const unsigned char b = text[at];
    if ((b < 0x20 && b != '\t') || b == 0x7F) {
        const char escape[] = {'\\', 'x', hex_digits[b >> 4], hex_digits[b & 15]};
        shown->append(escape, sizeof escape);
        return 1;
    }
    if (b < 0x80) {
        shown->push_back(static_cast<char>(b));
        return 1;
    }
    const size_t n = utf8_length(text, at, length);
    if (n == 2 && b == 0xC2 && text[at + 1] <= 0x9F) {
        const unsigned char c = text[at + 1];
        const char escape[] = {'\\', 'u', '0', '0', hex_digits[c >> 4], hex_digits[c & 15]};
        shown->append(escape, sizeof escape);
        return 2;
    }
    if (n == 0) {
        shown->push_back(static_cast<char>(b));
        return 1;
    }
    shown->append(reinterpret_cast<const char*>(text + at), n);
    return n;
}


}  // namespace

std::string console_escape(const char* text, size_t length)
{
    std::string shown;
    shown.reserve(length);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    for (size_t at = 0; at < length;)
        at += append_unit(&shown, bytes, at, length);
    return shown;
}

std::string console_name(const char* name)
{
    // A message names the file and the system's error in one call, whose
    // arguments come in no set order; the error must outlive the copying.
    const int saved_errno = errno;
    std::string shown = name ? console_escape(name, std::strlen(name)) : std::string();
    errno = saved_errno;
    return shown;
}

std::string console_comment(const char* text, size_t length)
{
    // Unit by unit, so that a cover picture of megabytes is never escaped
    // whole only to be thrown away; a unit that would pass the limit is
    // left out entirely, so a cut never falls inside a character or escape.
    std::string shown;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    size_t at = 0;
    while (at < length) {
        const size_t kept = shown.size();
        const size_t taken = append_unit(&shown, bytes, at, length);
        if (shown.size() > console_comment_limit) {
            shown.resize(kept);
            return shown + "... (" + with_thousands(length) + " bytes)";
        }
        at += taken;
    }
    return shown;
}

std::string with_thousands(unsigned long long n)
{
    std::string digits = std::to_string(n);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}
