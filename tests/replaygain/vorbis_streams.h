// Hand-made Ogg streams for the ReplayGain tests: Vorbis header packets built
// byte by byte, packets paged with libogg, pages built or altered by hand with
// a correct checksum, and the packets of an existing file taken apart again.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <ogg/ogg.h>

namespace vorbis_streams {

inline std::string le32(uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
    return s;
}

// A valid Vorbis identification header: 2048/256-sample blocks, framing bit set.
inline std::string identification_packet(int channels = 2, uint32_t rate = 44100)
{
    std::string p("\x01vorbis", 7);
    p += le32(0);                                  // version
    p += static_cast<char>(channels);
    p += le32(rate);
    p += le32(0) + le32(128000) + le32(0);         // bit rates: maximum, nominal, minimum
    p += static_cast<char>(0xb8);                  // block sizes 2^8 and 2^11
    p += static_cast<char>(1);                     // framing bit
    return p;
}

// A Vorbis comment header with this vendor text and these comments.
inline std::string comment_packet(const std::vector<std::string>& comments,
                                  const std::string& vendor = "vorbis_streams")
{
    std::string p("\x03vorbis", 7);
    p += le32(static_cast<uint32_t>(vendor.size())) + vendor;
    p += le32(static_cast<uint32_t>(comments.size()));
    for (const std::string& c : comments)
        p += le32(static_cast<uint32_t>(c.size())) + c;
    p += static_cast<char>(1);  // framing bit
    return p;
}

// Something that calls itself a setup header; the library refuses its contents,
// which the header reader never looks at.
inline std::string setup_stub_packet() { return std::string("\x05vorbis", 7) + std::string(64, '\0'); }

// Sets the checksum of one page held in bytes (header and body in a row).
inline void set_checksum(std::string& page)
{
    const size_t header_len = 27 + static_cast<unsigned char>(page[26]);
    ogg_page og;
    og.header = reinterpret_cast<unsigned char*>(&page[0]);
    og.header_len = static_cast<long>(header_len);
    og.body = reinterpret_cast<unsigned char*>(&page[0]) + header_len;
    og.body_len = static_cast<long>(page.size() - header_len);
    std::memset(og.header + 22, 0, 4);
    ogg_page_checksum_set(&og);
}

// One page built by hand: flags (1 continued, 2 first, 4 last), the lacing
// values and the body they describe.
inline std::string make_page(int flags, int64_t granule, uint32_t serial, uint32_t sequence,
                             const std::vector<unsigned char>& lacing, const std::string& body)
{
    std::string p("OggS", 4);
    p += '\0';
    p += static_cast<char>(flags);
    for (int i = 0; i < 8; ++i)
        p += static_cast<char>((static_cast<uint64_t>(granule) >> (8 * i)) & 0xff);
    p += le32(serial) + le32(sequence) + le32(0);
    p += static_cast<char>(lacing.size());
    for (unsigned char v : lacing)
        p += static_cast<char>(v);
    p += body;
    set_checksum(p);
    return p;
}

// A packet of a logical stream, with what libogg says about it.
struct stream_packet {
    std::string bytes;
    int64_t granulepos = 0;
    bool bos = false;
    bool eos = false;
};

// Pages the packets as one logical stream. Each of the first flush_first
// packets ends a page (as an encoder does with the headers); libogg fills the
// pages of the rest as it likes. The last packet ends the stream.
inline std::string page_packets(const std::vector<stream_packet>& packets, int serial,
                                size_t flush_first)
{
    ogg_stream_state os;
    ogg_stream_init(&os, serial);
    std::string out;
    ogg_page og;
    auto emit = [&out, &og] {
        out.append(reinterpret_cast<const char*>(og.header), static_cast<size_t>(og.header_len));
        out.append(reinterpret_cast<const char*>(og.body), static_cast<size_t>(og.body_len));
    };
    for (size_t i = 0; i < packets.size(); ++i) {
        std::string bytes = packets[i].bytes;
        ogg_packet op;
        op.packet = reinterpret_cast<unsigned char*>(&bytes[0]);
        op.bytes = static_cast<long>(bytes.size());
        op.b_o_s = i == 0;
        op.e_o_s = i + 1 == packets.size();
        op.granulepos = packets[i].granulepos;
        op.packetno = static_cast<ogg_int64_t>(i);
        ogg_stream_packetin(&os, &op);
        if (i < flush_first) {
            while (ogg_stream_flush(&os, &og))
                emit();
        } else {
            while (ogg_stream_pageout(&os, &og))
                emit();
        }
    }
    while (ogg_stream_flush(&os, &og))
        emit();
    ogg_stream_clear(&os);
    return out;
}

// The same for packets given as bytes alone, one page (or more) each.
inline std::string page_headers(const std::vector<std::string>& packets, int serial = 1)
{
    std::vector<stream_packet> p;
    for (const std::string& b : packets)
        p.push_back(stream_packet{b, 0, false, false});
    return page_packets(p, serial, p.size());
}

// The pages of a stream, each as its bytes.
inline std::vector<std::string> split_pages(const std::string& bytes)
{
    std::vector<std::string> pages;
    ogg_sync_state oy;
    ogg_sync_init(&oy);
    char* space = ogg_sync_buffer(&oy, static_cast<long>(bytes.size()));
    std::memcpy(space, bytes.data(), bytes.size());
    ogg_sync_wrote(&oy, static_cast<long>(bytes.size()));
    ogg_page og;
    int r;
    while ((r = ogg_sync_pageout(&oy, &og)) != 0) {
        if (r < 0)
            continue;
        pages.emplace_back(reinterpret_cast<const char*>(og.header), static_cast<size_t>(og.header_len));
        pages.back().append(reinterpret_cast<const char*>(og.body), static_cast<size_t>(og.body_len));
    }
    ogg_sync_clear(&oy);
    return pages;
}

// The serial number written in a page's header.
inline uint32_t page_serial(const std::string& page)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(page[14 + static_cast<size_t>(i)]);
    return v;
}

// Every packet of the first logical stream of a file's bytes, in order.
inline std::vector<stream_packet> split_packets(const std::string& bytes)
{
    std::vector<stream_packet> packets;
    const std::vector<std::string> pages = split_pages(bytes);
    if (pages.empty())
        return packets;
    ogg_stream_state os;
    ogg_stream_init(&os, static_cast<int>(page_serial(pages[0])));
    for (const std::string& page : pages) {
        ogg_page og;
        const size_t header_len = 27 + static_cast<unsigned char>(page[26]);
        og.header = reinterpret_cast<unsigned char*>(const_cast<char*>(page.data()));
        og.header_len = static_cast<long>(header_len);
        og.body = og.header + header_len;
        og.body_len = static_cast<long>(page.size() - header_len);
        if (ogg_stream_pagein(&os, &og) != 0)
            continue;  // another logical stream
        ogg_packet op;
        while (ogg_stream_packetout(&os, &op) == 1)
            packets.push_back(stream_packet{
                std::string(reinterpret_cast<const char*>(op.packet), static_cast<size_t>(op.bytes)),
                op.granulepos, op.b_o_s != 0, op.e_o_s != 0});
        if (ogg_page_eos(&og))
            break;
    }
    ogg_stream_clear(&os);
    return packets;
}

}  // namespace vorbis_streams
