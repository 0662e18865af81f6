#include "output/info_chunk.h"

#include <cstdint>
#include <cstring>

namespace {

struct info_key {
    const char* vorbis;  // the comment's key
    const char* id;      // the INFO entry's id
};

// In the order the entries are written. DESCRIPTION stands in for COMMENT.
constexpr info_key keys[] = {
    {"TITLE", "INAM"}, {"ARTIST", "IART"},      {"ALBUM", "IPRD"},   {"DATE", "ICRD"},
    {"GENRE", "IGNR"}, {"TRACKNUMBER", "ITRK"}, {"COMMENT", "ICMT"}, {"DESCRIPTION", "ICMT"},
};
constexpr size_t key_count = sizeof keys / sizeof keys[0];

bool key_is(const char* comment, size_t length, const char* key)
{
    const size_t n = std::strlen(key);
    if (length <= n || comment[n] != '=')
        return false;
    for (size_t i = 0; i < n; ++i) {
        char c = comment[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c != key[i])
            return false;
    }
    return true;
}

void put32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// One entry: id, size with the NUL, the text, the NUL, a pad byte to even.
void add_entry(std::string& out, const char* id, const std::string& value)
{
    out.append(id, 4);
    put32(out, static_cast<uint32_t>(value.size() + 1));
    out += value;
    out.push_back('\0');
    if ((value.size() + 1) % 2 == 1)
        out.push_back('\0');
}

}  // namespace

std::string info_cut_utf8(const char* text, size_t size, size_t limit)
{
    // A NUL inside a value would end it for every reader: cut there too.
    const void* nul = std::memchr(text, '\0', size);
    if (nul)
        size = static_cast<size_t>(static_cast<const char*>(nul) - text);
    if (size <= limit)
        return std::string(text, size);
    size_t end = limit;
    // Back over continuation bytes (10xxxxxx) to the start of a character.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return std::string(text, end);
}

std::string info_chunk_of(char* const* comments, const int* lengths, int count, const char* vendor)
{
    // The first value of each key.
    const char* found[key_count] = {};
    size_t found_size[key_count] = {};
    for (int i = 0; i < count; ++i) {
        if (!comments || !comments[i] || !lengths || lengths[i] < 0)
            continue;
        const size_t length = static_cast<size_t>(lengths[i]);
        for (size_t k = 0; k < key_count; ++k) {
            const size_t n = std::strlen(keys[k].vorbis) + 1;
            if (!found[k] && key_is(comments[i], length, keys[k].vorbis)) {
                found[k] = comments[i] + n;
                found_size[k] = length - n;
            }
        }
    }
    std::string entries;
    bool comment_written = false;
    for (size_t k = 0; k < key_count; ++k) {
        if (!found[k])
            continue;
        if (std::strcmp(keys[k].id, "ICMT") == 0) {
            if (comment_written)
                continue;
            comment_written = true;
        }
        add_entry(entries, keys[k].id, info_cut_utf8(found[k], found_size[k], info_value_limit));
    }
    if (vendor && *vendor)
        add_entry(entries, "ISFT", info_cut_utf8(vendor, std::strlen(vendor), info_value_limit));
    if (entries.empty())
        return std::string();
    std::string chunk = "LIST";
    put32(chunk, static_cast<uint32_t>(entries.size() + 4));
    chunk += "INFO";
    chunk += entries;
    return chunk;
}
