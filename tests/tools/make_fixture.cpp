// The fixture maker: writes an Ogg Vorbis file (one or more chained logical
// streams) from a synthetic signal with the reference encoder, so the tests
// can make the files they need at run time. The same arguments always give
// the same bytes: the signals are computed, the noise comes from a fixed LCG,
// and the serial numbers are fixed. A link may instead be a floor-0 stream,
// which the reference encoder no longer writes: its headers and packets are
// written here bit by bit (write_floor0_link).

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <ogg/ogg.h>
#include <vorbis/codec.h>
#include <vorbis/vorbisenc.h>

namespace {

const char usage_text[] =
    "usage: make_fixture OUT [options] [--link [options]]...\n"
    "  --rate HZ          sample rate (default 44100)\n"
    "  --channels N       1..255 (default 2)\n"
    "  --frames N         length in frames (default 44100)\n"
    "  --seconds S        length in seconds (instead of --frames)\n"
    "  --signal KIND      tone | silence | fullscale | noise | sweep (default tone)\n"
    "  --amplitude A      peak amplitude 0..1 for tone, noise, sweep (default 0.5)\n"
    "  --frequency HZ     tone frequency of channel 0 (default 440; channel c uses HZ*(c+1))\n"
    "  --quality Q        VBR quality -0.1..1 (default 0.3)\n"
    "  --comment TEXT     add a user comment exactly as given (repeatable)\n"
    "  --comment-file F   add one user comment holding the whole contents of file F\n"
    "  --serial N         serial number of this logical stream (default 1000 + link index)\n"
    "  --page-packets N   end an audio page after every N packets (default 0: libogg's\n"
    "                     own page size)\n"
    "  --floor0 ORDER     write this link as a floor-0 stream of ORDER (1..255) LSP\n"
    "                     values per channel and packet, made here, not encoded: known\n"
    "                     curves over pseudo-random residues (rate up to 65535 Hz)\n"
    "  --header-page-packets N\n"
    "                     put the first N audio packets on the page that ends the setup\n"
    "                     header, which begins on the page before (default 0: the audio\n"
    "                     starts on a page of its own)\n"
    "  --repeat-to S      lengthens the link to at least S seconds by repeating one of\n"
    "                     its long-block audio packets after two of them (for a long\n"
    "                     silent file made fast: the encoder runs on the --seconds or\n"
    "                     --frames of signal only; a repeated packet of silence\n"
    "                     decodes to silence)\n"
    "  --link             ends this logical stream; the options after it describe the\n"
    "                     next chained stream (starting again from the defaults)\n";

// The encoder is fed this many frames at a time, so a long file never sits
// in memory as a whole.
const long block_frames = 1024;

enum class signal_kind { tone, silence, fullscale, noise, sweep };

// Everything that describes one logical stream of the output.
struct link_settings {
    long rate = 44100;                        // sample rate in Hz
    int channels = 2;                         // channel count, 1..255
    long long frames = 44100;                 // length in frames (when seconds < 0)
    double seconds = -1;                      // length in seconds; negative: use frames
    signal_kind signal = signal_kind::tone;   // what the samples hold
    double amplitude = 0.5;                   // peak of tone, noise and sweep
    double frequency = 440;                   // tone / square frequency of channel 0
    double quality = 0.3;                     // VBR quality handed to the encoder
    std::vector<std::string> comments;        // user comments, in order, as given
    long long serial = -1;                    // stream serial; negative: 1000 + index
    long long page_packets = 0;               // audio packets per page; 0: as libogg fills them
    int floor0_order = 0;                     // > 0: a floor-0 stream of this order, made here
    long long header_page_packets = 0;        // audio packets on the setup header's last page
    double repeat_to = 0;                     // > 0: seconds the link is lengthened to by repeating a packet
};

// Generator state of one link's signal, running on from block to block.
struct signal_state {
    const link_settings* link = nullptr;  // what to generate
    long long total_frames = 0;           // length of the link in frames
    long long position = 0;               // index of the next frame
    uint32_t noise_seed = 0;              // LCG state for the noise signal
};

void fail_message(const std::string& text)
{
    std::fprintf(stderr, "make_fixture: %s\n", text.c_str());
}

// Strict number readers: the whole word must be a number. Return false
// otherwise.
bool parse_integer(const char* text, long long& value)
{
    if (!*text)
        return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtoll(text, &end, 10);
    return errno == 0 && *end == '\0';
}

bool parse_real(const char* text, double& value)
{
    if (!*text)
        return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtod(text, &end);
    return errno == 0 && *end == '\0' && std::isfinite(value);
}

bool parse_signal(const std::string& text, signal_kind& kind)
{
    static const struct {
        const char* name;
        signal_kind kind;
    } names[] = {{"tone", signal_kind::tone},
                 {"silence", signal_kind::silence},
                 {"fullscale", signal_kind::fullscale},
                 {"noise", signal_kind::noise},
                 {"sweep", signal_kind::sweep}};
    for (const auto& n : names) {
        if (text == n.name) {
            kind = n.kind;
            return true;
        }
    }
    return false;
}

bool read_whole_file(const std::string& path, std::string& bytes)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    bytes.clear();
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        bytes.append(buf, n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

// Reads the command line after OUT into one record per link. Returns false
// (after printing why) on any bad argument.
bool parse_links(int argc, char** argv, std::vector<link_settings>& links)
{
    links.assign(1, link_settings{});
    for (int i = 0; i < argc; ++i) {
        const std::string opt = argv[i];
        link_settings& link = links.back();
        if (opt == "--link") {
            links.emplace_back();
            continue;
        }
        if (opt.compare(0, 2, "--") != 0) {
            fail_message("unexpected argument '" + opt + "' (only one output file is written)");
            return false;
        }
        if (i + 1 >= argc) {
            fail_message("option " + opt + " needs a value");
            return false;
        }
        const char* value = argv[++i];
        long long n = 0;
        double x = 0;
        auto bad = [&](const char* what) {
            fail_message("bad value '" + std::string(value) + "' for " + opt + ": " + what);
            return false;
        };
        if (opt == "--rate") {
            if (!parse_integer(value, n) || n < 1 || n > 1000000)
                return bad("expected a rate in Hz");
            link.rate = static_cast<long>(n);
        } else if (opt == "--channels") {
            if (!parse_integer(value, n) || n < 1 || n > 255)
                return bad("expected 1..255");
            link.channels = static_cast<int>(n);
        } else if (opt == "--frames") {
            if (!parse_integer(value, n) || n < 0)
                return bad("expected a frame count of 0 or more");
            link.frames = n;
            link.seconds = -1;
        } else if (opt == "--seconds") {
            if (!parse_real(value, x) || x < 0 || x > 1e6)
                return bad("expected a length in seconds of 0 or more");
            link.seconds = x;
        } else if (opt == "--signal") {
            if (!parse_signal(value, link.signal))
                return bad("expected tone, silence, fullscale, noise or sweep");
        } else if (opt == "--amplitude") {
            if (!parse_real(value, x) || x < 0 || x > 1)
                return bad("expected 0..1");
            link.amplitude = x;
        } else if (opt == "--frequency") {
            if (!parse_real(value, x) || x <= 0)
                return bad("expected a frequency above 0 Hz");
            link.frequency = x;
        } else if (opt == "--quality") {
            if (!parse_real(value, x) || x < -0.1 || x > 1)
                return bad("expected -0.1..1");
            link.quality = x;
        } else if (opt == "--comment") {
            link.comments.emplace_back(value);
        } else if (opt == "--comment-file") {
            std::string bytes;
            if (!read_whole_file(value, bytes)) {
                fail_message(std::string("cannot read comment file '") + value + "': " +
                             std::strerror(errno));
                return false;
            }
            link.comments.push_back(std::move(bytes));
        } else if (opt == "--page-packets") {
            if (!parse_integer(value, n) || n < 0 || n > 1000000)
                return bad("expected 0..1000000");
            link.page_packets = n;
        } else if (opt == "--floor0") {
            if (!parse_integer(value, n) || n < 1 || n > 255)
                return bad("expected an order of 1..255");
            link.floor0_order = static_cast<int>(n);
        } else if (opt == "--header-page-packets") {
            if (!parse_integer(value, n) || n < 0 || n > 100)
                return bad("expected 0..100");
            link.header_page_packets = n;
        } else if (opt == "--repeat-to") {
            if (!parse_real(value, x) || x <= 0 || x > 1e6)
                return bad("expected seconds above 0");
            link.repeat_to = x;
        } else if (opt == "--serial") {
            if (!parse_integer(value, n) || n < INT32_MIN || n > UINT32_MAX)
                return bad("expected a 32-bit serial number");
            link.serial = n < 0 ? static_cast<long long>(static_cast<uint32_t>(n)) : n;
        } else {
            fail_message("unknown option " + opt);
            return false;
        }
    }
    for (const link_settings& link : links) {
        if (link.floor0_order > 0 && link.rate > 65535) {
            fail_message("a floor-0 stream's rate must fit 16 bits (65535 Hz at most)");
            return false;
        }
    }
    return true;
}

long long link_frames(const link_settings& link)
{
    if (link.seconds < 0)
        return link.frames;
    return std::llround(link.seconds * static_cast<double>(link.rate));
}

// The next value of the noise generator, uniform in [-1, 1).
double next_noise(uint32_t& state)
{
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(static_cast<int32_t>(state)) / 2147483648.0;
}

// One sample of the link's signal at frame n of channel c (noise excepted).
double signal_value(const signal_state& s, long long n, int c)
{
    const link_settings& link = *s.link;
    const double two_pi = 6.283185307179586;
    const double t = static_cast<double>(n) / static_cast<double>(link.rate);
    const double f = link.frequency * (c + 1);
    switch (link.signal) {
    case signal_kind::tone:
        // Reduce the phase to one period first, so long files keep a clean tone.
        return link.amplitude * std::sin(two_pi * std::fmod(f * t, 1.0));
    case signal_kind::fullscale:
        return std::fmod(f * t, 1.0) < 0.5 ? 1.0 : -1.0;
    case signal_kind::sweep: {
        // Exponential sweep from f0 to f1 over the whole link.
        const double f0 = 20.0, f1 = link.rate / 2.0;
        const double length = static_cast<double>(s.total_frames) / link.rate;
        if (length <= 0 || f1 <= f0)
            return 0.0;
        const double k = std::log(f1 / f0);
        const double phase = f0 * length / k * (std::exp(t / length * k) - 1.0);
        return link.amplitude * std::sin(two_pi * std::fmod(phase, 1.0));
    }
    case signal_kind::silence:
    case signal_kind::noise:
        break;
    }
    return 0.0;
}

// Fills frames [position, position + count) of every channel.
void fill_block(signal_state& s, float** channels, long count)
{
    const int nch = s.link->channels;
    for (long j = 0; j < count; ++j) {
        const long long n = s.position + j;
        for (int c = 0; c < nch; ++c) {
            double v = s.link->signal == signal_kind::noise
                           ? s.link->amplitude * next_noise(s.noise_seed)
                           : signal_value(s, n, c);
            channels[c][j] = static_cast<float>(v);
        }
    }
    s.position += count;
}

bool write_page(FILE* out, const ogg_page& page)
{
    return std::fwrite(page.header, 1, static_cast<size_t>(page.header_len), out) ==
               static_cast<size_t>(page.header_len) &&
           std::fwrite(page.body, 1, static_cast<size_t>(page.body_len), out) ==
               static_cast<size_t>(page.body_len);
}

// Writes the page that holds the comment and setup headers and the first
// audio packets as two, the way some encoders lay them out: the first ends
// inside the setup header, the second goes on with the rest of it and holds
// the audio. Both get libogg's checksum; the second, the page's granule
// position and the next sequence number.
bool write_split_header_page(FILE* out, const ogg_page& page)
{
    const unsigned char* header = page.header;
    const int segments = header[26];
    const unsigned char* lacing = header + 27;
    // The setup header is the second packet: its lacing values follow the
    // first value under 255.
    int setup_begin = 0;
    while (setup_begin < segments && lacing[setup_begin] == 255)
        ++setup_begin;
    ++setup_begin;
    int setup_end = setup_begin;
    while (setup_end < segments && lacing[setup_end] == 255)
        ++setup_end;
    if (setup_end >= segments || setup_end - setup_begin < 2)
        return write_page(out, page);  // too short to split: one page
    const int split = setup_begin + (setup_end - setup_begin) / 2;
    long first_body = 0;
    for (int i = 0; i < split; ++i)
        first_body += lacing[i];

    auto build = [&](std::vector<unsigned char>& bytes, int from, int to, long body_from, long body_size,
                     unsigned char flags, int64_t granule, uint32_t sequence, ogg_page* made) {
        bytes.assign(header, header + 27);
        bytes[5] = flags;
        for (int b = 0; b < 8; ++b)
            bytes[6 + b] = static_cast<unsigned char>(static_cast<uint64_t>(granule) >> (8 * b));
        for (int b = 0; b < 4; ++b)
            bytes[18 + b] = static_cast<unsigned char>(sequence >> (8 * b));
        bytes[26] = static_cast<unsigned char>(to - from);
        bytes.insert(bytes.end(), lacing + from, lacing + to);
        const size_t header_size = bytes.size();
        bytes.insert(bytes.end(), page.body + body_from, page.body + body_from + body_size);
        made->header = bytes.data();
        made->header_len = static_cast<long>(header_size);
        made->body = bytes.data() + header_size;
        made->body_len = body_size;
        ogg_page_checksum_set(made);
    };
    const uint32_t sequence = static_cast<uint32_t>(ogg_page_pageno(&page));
    std::vector<unsigned char> a, b;
    ogg_page first{}, second{};
    build(a, 0, split, 0, first_body, header[5], 0, sequence, &first);
    build(b, split, segments, first_body, page.body_len - first_body, static_cast<unsigned char>(header[5] | 1),
          ogg_page_granulepos(&page), sequence + 1, &second);
    return write_page(out, first) && write_page(out, second);
}

// Adds a comment of any bytes (NULs included, which vorbis_comment_add would
// cut short), growing the record's arrays the way the library does.
void add_comment_bytes(vorbis_comment& vc, const std::string& text)
{
    vc.user_comments = static_cast<char**>(
        std::realloc(vc.user_comments, (vc.comments + 2) * sizeof *vc.user_comments));
    vc.comment_lengths = static_cast<int*>(
        std::realloc(vc.comment_lengths, (vc.comments + 2) * sizeof *vc.comment_lengths));
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    vc.user_comments[vc.comments] = copy;
    vc.comment_lengths[vc.comments] = static_cast<int>(text.size());
    vc.comments++;
    vc.user_comments[vc.comments] = nullptr;
}

// Encodes one logical stream onto the end of out. Returns false (after
// printing why) when the encoder refuses the mode or writing fails.
bool encode_link(FILE* out, const link_settings& link, int index)
{
    vorbis_info vi;
    vorbis_info_init(&vi);
    int rc = vorbis_encode_init_vbr(&vi, link.channels, link.rate, static_cast<float>(link.quality));
    if (rc != 0) {
        fail_message("the encoder refuses " + std::to_string(link.channels) + " channel(s) at " +
                     std::to_string(link.rate) + " Hz, quality " + std::to_string(link.quality) +
                     " (link " + std::to_string(index) + ", code " + std::to_string(rc) + ")");
        vorbis_info_clear(&vi);
        return false;
    }

    vorbis_comment vc;
    vorbis_comment_init(&vc);
    for (const std::string& text : link.comments) {
        if (text.find('\0') == std::string::npos)
            vorbis_comment_add(&vc, text.c_str());
        else
            add_comment_bytes(vc, text);
    }

    vorbis_dsp_state vd;
    vorbis_block vb;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block_init(&vd, &vb);

    const long long serial = link.serial >= 0 ? link.serial : 1000 + index;
    ogg_stream_state os;
    ogg_stream_init(&os, static_cast<int>(static_cast<uint32_t>(serial)));

    bool ok = true;
    ogg_page page;
    ogg_packet header, header_comments, header_codebooks;
    vorbis_analysis_headerout(&vd, &vc, &header, &header_comments, &header_codebooks);
    ogg_stream_packetin(&os, &header);
    ogg_stream_packetin(&os, &header_comments);
    ogg_stream_packetin(&os, &header_codebooks);
    const long long on_header_page = link.header_page_packets;
    if (on_header_page == 0) {
        // The audio starts on a page of its own, as the format asks.
        while (ok && ogg_stream_flush(&os, &page) != 0)
            ok = write_page(out, page);
    } else {
        // The identification header's page (libogg gives it a page of its
        // own); the other headers wait for the first audio packets.
        if (ogg_stream_flush(&os, &page) != 0)
            ok = write_page(out, page);
    }

    signal_state state;
    state.link = &link;
    state.total_frames = link_frames(link);
    state.noise_seed = 0x2545F491u + static_cast<uint32_t>(index) * 0x9E3779B9u;

    // --repeat-to: the frames the repeats add, and the block sizes seen.
    const long long repeat_frames =
        link.repeat_to > 0 ? std::max(0LL, std::llround(link.repeat_to * static_cast<double>(link.rate)) -
                                               state.total_frames)
                           : 0;
    const long long long_block = vorbis_info_blocksize(&vi, 1);
    long long added = 0;
    int long_in_a_row = 0;

    bool eos = false;
    while (ok && !eos) {
        const long count = static_cast<long>(
            std::min<long long>(block_frames, state.total_frames - state.position));
        if (count > 0) {
            float** buffer = vorbis_analysis_buffer(&vd, static_cast<int>(count));
            fill_block(state, buffer, count);
            vorbis_analysis_wrote(&vd, static_cast<int>(count));
        } else {
            // Zero frames tell the encoder that the stream ends here.
            vorbis_analysis_wrote(&vd, 0);
        }
        while (ok && vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            ogg_packet packet;
            while (ok && vorbis_bitrate_flushpacket(&vd, &packet) == 1) {
                if (packet.granulepos >= 0)
                    packet.granulepos += added;
                ogg_stream_packetin(&os, &packet);
                // The first audio packet gets a page of its own. A link whose
                // audio all sits on one end-of-stream page is passed over by
                // the decoder library when it is the first of a chained file.
                const bool page_full =
                    link.page_packets > 0 && (packet.packetno - 3) % link.page_packets == link.page_packets - 1;
                // With audio on the setup header's page, nothing goes out
                // before that page is complete, and it goes out whole.
                const long long first_audio_end = on_header_page > 0 ? 2 + on_header_page : 3;
                if (packet.packetno < first_audio_end && !packet.e_o_s)
                    continue;
                const bool header_page_ends =
                    on_header_page > 0 && packet.packetno <= first_audio_end;
                const int fill = header_page_ends ? 65025 : 4096;
                const bool flush = packet.packetno == first_audio_end || page_full || header_page_ends;
                while (ok && (flush ? ogg_stream_flush_fill(&os, &page, fill)
                                    : ogg_stream_pageout(&os, &page)) != 0) {
                    if (header_page_ends) {
                        ok = write_split_header_page(out, page);
                        // The page made by hand takes a sequence number.
                        ++os.pageno;
                        continue;
                    }
                    ok = write_page(out, page);
                    if (ogg_page_eos(&page))
                        eos = true;
                }
                // A long block after two long blocks (its window overlaps
                // long blocks on both sides) goes in again until the link
                // is long enough; every repeat adds half a long block.
                long_in_a_row = vorbis_packet_blocksize(&vi, &packet) == long_block ? long_in_a_row + 1 : 0;
                if (ok && repeat_frames > added && long_in_a_row >= 3 && !packet.e_o_s && packet.packetno > 4) {
                    // Nothing was added before: the one run of repeats is here.
                    ogg_packet copy = packet;
                    while (ok && added < repeat_frames) {
                        added += long_block / 2;
                        copy.granulepos = packet.granulepos + added;
                        ogg_stream_packetin(&os, &copy);
                        while (ok && ogg_stream_pageout(&os, &page) != 0)
                            ok = write_page(out, page);
                    }
                }
            }
        }
        if (count <= 0 && !eos) {
            // Whatever the encoder still held has been handed out; close the page.
            while (ok && ogg_stream_flush(&os, &page) != 0) {
                ok = write_page(out, page);
                if (ogg_page_eos(&page))
                    eos = true;
            }
            eos = true;
        }
    }
    if (!ok)
        fail_message(std::string("write failed: ") + std::strerror(errno));

    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return ok;
}

// The floor-0 stream of --floor0: identification, comment and setup
// headers written bit by bit, with one floor 0 (a book of LSP steps), one
// residue of type 1 and two modes (short blocks of 256, long of 2048), then
// audio packets of known LSP curves. Each packet's curve and residue come
// from a fixed LCG: the LSP values spread over the band, now evenly, now
// in pairs (peaks), the amplitude such that each curve has the same power;
// one channel in thirteen packets is left out (amplitude 0); four packets
// in sixteen are short blocks.
namespace floor0 {

const int short_exponent = 8, long_exponent = 11;
const int bark_map_size = 256;
const int amplitude_bits = 8;
const int amplitude_offset = 140;  // dB
const int partition_size = 32;
const int lsp_entries = 64;        // book 0: steps (1 + k) / 128, k < 64
const int lsp_step_bits = 6;
const int residue_entries = 16;    // book 1: pairs of -1.5, -0.5, 0.5, 1.5
const int residue_bits = 4;
// The mean power of the curve over a block (-46 dB): a decoded level of
// about -20 dB (peaks near -6 dB), loud enough that the decoders' own
// rounding lies far below it.
const double curve_power = 2.5e-5;

struct bit_writer {
    oggpack_buffer b;
    bit_writer() { oggpack_writeinit(&b); }
    ~bit_writer() { oggpack_writeclear(&b); }
    bit_writer(const bit_writer&) = delete;
    bit_writer& operator=(const bit_writer&) = delete;
    void put(unsigned long value, int bits) { oggpack_write(&b, value, bits); }
    void put_text(const char* text, size_t size)
    {
        for (size_t i = 0; i < size; ++i)
            put(static_cast<unsigned char>(text[i]), 8);
    }
    // A codeword of a book whose entries are all `bits` long: entry i is i,
    // first bit first, which the packer (least significant bit first) wants
    // reversed.
    void put_code(unsigned value, int bits)
    {
        unsigned reversed = 0;
        for (int i = 0; i < bits; ++i)
            reversed |= ((value >> i) & 1u) << (bits - 1 - i);
        put(reversed, bits);
    }
    ogg_packet packet(long long number, long long granule, bool last)
    {
        ogg_packet p{};
        p.packet = oggpack_get_buffer(&b);
        p.bytes = oggpack_bytes(&b);
        p.b_o_s = number == 0;
        p.e_o_s = last;
        p.granulepos = granule;
        p.packetno = number;
        return p;
    }
};

// A value of a book's lookup table in the format's packed float: mantissa
// times 2^exponent.
unsigned long packed_float(bool negative, unsigned long mantissa, int exponent)
{
    return (negative ? 0x80000000ul : 0ul) | (static_cast<unsigned long>(exponent + 788) << 21) | mantissa;
}

// A book of `entries` codewords all `bits` long, with a lookup table of
// type 1 (or none when value_bits is 0).
void put_book(bit_writer& w, int dim, int entries, int bits, int value_bits, unsigned long minimum,
              unsigned long delta, int quantvals)
{
    w.put(0x564342, 24);
    w.put(static_cast<unsigned long>(dim), 16);
    w.put(static_cast<unsigned long>(entries), 24);
    w.put(0, 1);  // not ordered
    w.put(0, 1);  // not sparse
    for (int i = 0; i < entries; ++i)
        w.put(static_cast<unsigned long>(bits - 1), 5);
    if (value_bits == 0) {
        w.put(0, 4);
        return;
    }
    w.put(1, 4);
    w.put(minimum, 32);
    w.put(delta, 32);
    w.put(static_cast<unsigned long>(value_bits - 1), 4);
    w.put(0, 1);  // no sequence
    for (int i = 0; i < quantvals; ++i)
        w.put(static_cast<unsigned long>(i), value_bits);
}

void put_setup(bit_writer& w, const link_settings& link)
{
    w.put(5, 8);
    w.put_text("vorbis", 6);
    w.put(3 - 1, 8);
    put_book(w, 1, lsp_entries, lsp_step_bits, lsp_step_bits, packed_float(false, 1, -7),
             packed_float(false, 1, -7), lsp_entries);
    put_book(w, 2, residue_entries, residue_bits, 2, packed_float(true, 3, -1), packed_float(false, 1, 0), 4);
    put_book(w, 1, 2, 1, 0, 0, 0, 0);  // residue classes
    w.put(0, 6);                       // one time-domain entry, of type 0
    w.put(0, 16);
    w.put(0, 6);  // one floor, of type 0
    w.put(0, 16);
    w.put(static_cast<unsigned long>(link.floor0_order), 8);
    w.put(static_cast<unsigned long>(link.rate), 16);
    w.put(bark_map_size, 16);
    w.put(amplitude_bits, 6);
    w.put(amplitude_offset, 8);
    w.put(0, 4);  // one book: book 0
    w.put(0, 8);
    w.put(0, 6);  // one residue, of type 1
    w.put(1, 16);
    w.put(0, 24);
    w.put(1 << (long_exponent - 1), 24);
    w.put(partition_size - 1, 24);
    w.put(2 - 1, 6);
    w.put(2, 8);  // classes from book 2
    w.put(0, 3);  // class 0: nothing
    w.put(0, 1);
    w.put(1, 3);  // class 1: book 1 in the first pass
    w.put(0, 1);
    w.put(1, 8);
    w.put(0, 6);  // one mapping, of type 0: one submap, no coupling
    w.put(0, 16);
    w.put(0, 1);
    w.put(0, 1);
    w.put(0, 2);
    w.put(0, 8);
    w.put(0, 8);  // floor 0
    w.put(0, 8);  // residue 0
    w.put(2 - 1, 6);
    for (int blockflag = 0; blockflag < 2; ++blockflag) {
        w.put(static_cast<unsigned long>(blockflag), 1);
        w.put(0, 16);
        w.put(0, 16);
        w.put(0, 8);
    }
    w.put(1, 1);
}

uint32_t next(uint32_t& state)
{
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

// The curve's linear response in each Bark band (which the amplitude
// scales into dB), as the reference decoder computes it.
std::vector<double> responses(const std::vector<double>& lsp)
{
    const int m = static_cast<int>(lsp.size());
    std::vector<double> r(bark_map_size);
    for (int k = 0; k < bark_map_size; ++k) {
        const double w = 2 * std::cos(3.141592653589793 * k / bark_map_size);
        double p = 0.5, q = 0.5;
        int j = 1;
        for (; j < m; j += 2) {
            q *= w - 2 * std::cos(lsp[j - 1]);
            p *= w - 2 * std::cos(lsp[j]);
        }
        if (j == m) {
            q *= w - 2 * std::cos(lsp[j - 1]);
            p *= p * (4 - w * w);
            q *= q;
        } else {
            p *= p * (2 - w);
            q *= q * (2 + w);
        }
        r[k] = 1 / std::sqrt(p + q);
    }
    return r;
}

double bark(double x)
{
    return 13.1 * std::atan(.00074 * x) + 2.24 * std::atan(1.85e-8 * x * x) + 1e-4 * x;
}

// The amplitude (as written) whose curve has the mean power over a long
// block's bins nearest below `power`: a flat curve and one of sharp peaks
// then sound alike in level.
long amplitude_for(const std::vector<double>& lsp, double rate, double power)
{
    const std::vector<double> r = responses(lsp);
    const int n = 1 << (long_exponent - 1);
    std::vector<int> band(static_cast<size_t>(n));
    for (int j = 0; j < n; ++j)
        band[j] = std::min(bark_map_size - 1,
                           static_cast<int>(bark(rate / 2 / n * j) * bark_map_size / bark(rate / 2)));
    auto mean_power = [&](long raw) {
        const double amp = static_cast<double>(raw) / ((1 << amplitude_bits) - 1) * amplitude_offset;
        double sum = 0;
        for (int j = 0; j < n; ++j)
            sum += std::pow(10.0, (amp * r[band[j]] - amplitude_offset) / 10);
        return sum / n;
    };
    long low = 1, high = (1 << amplitude_bits) - 1;
    while (low < high) {
        const long mid = (low + high + 1) / 2;
        if (mean_power(mid) <= power)
            low = mid;
        else
            high = mid - 1;
    }
    return low;
}

bool is_long(long long packet)
{
    return packet % 16 < 12;
}

// One audio packet: for each channel its floor (amplitude, LSP steps), then
// the residue of the channels with a floor.
void put_audio(bit_writer& w, const link_settings& link, long long packet, uint32_t& state)
{
    const bool long_block = is_long(packet);
    w.put(0, 1);
    w.put(long_block ? 1 : 0, 1);
    if (long_block) {
        w.put(packet == 0 || is_long(packet - 1) ? 1 : 0, 1);
        w.put(is_long(packet + 1) ? 1 : 0, 1);
    }
    const int m = link.floor0_order;
    std::vector<bool> used(static_cast<size_t>(link.channels));
    for (int c = 0; c < link.channels; ++c) {
        used[c] = !(link.channels > 1 && c == 1 && packet % 13 == 7);
        if (!used[c]) {
            w.put(0, amplitude_bits);
            continue;
        }
        // LSP values evenly spread (a flat curve), moved by up to 0.3 of
        // their spacing, and in every other packet drawn together in pairs
        // (peaks), in steps of 1/128.
        const double spacing = 3.141592653589793 / (m + 1);
        std::vector<int> steps(static_cast<size_t>(m));
        std::vector<double> lsp(static_cast<size_t>(m));
        int total = 0;
        for (int j = 0; j < m; ++j) {
            double x = (j + 1) * spacing + 0.3 * spacing * (next(state) % 2001 / 1000.0 - 1.0);
            if (packet % 2 == 1 && j + 1 < m && j % 2 == 0)
                x += 0.25 * spacing;
            else if (packet % 2 == 1 && j % 2 == 1)
                x -= 0.25 * spacing;
            const int step = std::clamp(static_cast<int>(std::lround(x * 128)) - total, 1, lsp_entries);
            total += step;
            steps[j] = step;
            lsp[j] = total / 128.0;
        }
        w.put(static_cast<unsigned long>(amplitude_for(lsp, static_cast<double>(link.rate), curve_power)),
              amplitude_bits);
        w.put(0, 1);  // book 0
        for (int j = 0; j < m; ++j)
            w.put_code(static_cast<unsigned>(steps[j] - 1), lsp_step_bits);
    }
    const int n = 1 << ((long_block ? long_exponent : short_exponent) - 1);
    for (int p = 0; p < n / partition_size; ++p) {
        std::vector<int> classes(static_cast<size_t>(link.channels));
        for (int c = 0; c < link.channels; ++c) {
            if (!used[c])
                continue;
            classes[c] = next(state) % 5 != 0;
            w.put_code(static_cast<unsigned>(classes[c]), 1);
        }
        for (int c = 0; c < link.channels; ++c) {
            if (!used[c] || !classes[c])
                continue;
            for (int k = 0; k < partition_size / 2; ++k)
                w.put_code(next(state) % residue_entries, residue_bits);
        }
    }
}

}  // namespace floor0

bool write_floor0_link(FILE* out, const link_settings& link, int index)
{
    using namespace floor0;
    const long long serial = link.serial >= 0 ? link.serial : 1000 + index;
    ogg_stream_state os;
    ogg_stream_init(&os, static_cast<int>(static_cast<uint32_t>(serial)));
    bool ok = true;
    ogg_page page;
    {
        bit_writer id;
        id.put(1, 8);
        id.put_text("vorbis", 6);
        id.put(0, 32);
        id.put(static_cast<unsigned long>(link.channels), 8);
        id.put(static_cast<unsigned long>(link.rate), 32);
        id.put(0, 32);
        id.put(0, 32);
        id.put(0, 32);
        id.put(short_exponent, 4);
        id.put(long_exponent, 4);
        id.put(1, 1);
        ogg_packet p = id.packet(0, 0, false);
        ogg_stream_packetin(&os, &p);
        while (ok && ogg_stream_flush(&os, &page) != 0)
            ok = write_page(out, page);
    }
    {
        static const char vendor[] = "Quillo floor-0 fixture";
        bit_writer comments;
        comments.put(3, 8);
        comments.put_text("vorbis", 6);
        comments.put(sizeof vendor - 1, 32);
        comments.put_text(vendor, sizeof vendor - 1);
        comments.put(static_cast<unsigned long>(link.comments.size()), 32);
        for (const std::string& text : link.comments) {
            comments.put(static_cast<unsigned long>(text.size()), 32);
            comments.put_text(text.data(), text.size());
        }
        comments.put(1, 1);
        bit_writer setup;
        put_setup(setup, link);
        ogg_packet p = comments.packet(1, 0, false);
        ogg_stream_packetin(&os, &p);
        ogg_packet q = setup.packet(2, 0, false);
        ogg_stream_packetin(&os, &q);
        while (ok && ogg_stream_flush(&os, &page) != 0)
            ok = write_page(out, page);
    }
    // Packets until the granule position reaches the length (at least two,
    // for any audio at all); the last one's position is the length.
    const long long frames = link_frames(link);
    uint32_t state = 0x9E3779B9u + static_cast<uint32_t>(index) * 0x2545F491u;
    long long granule = 0;
    for (long long packet = 0; ok; ++packet) {
        if (packet > 0)
            granule += (is_long(packet - 1) ? 512 : 64) + (is_long(packet) ? 512 : 64);
        const bool last = packet > 0 && granule >= frames;
        bit_writer audio;
        put_audio(audio, link, packet, state);
        ogg_packet p = audio.packet(packet + 3, last ? frames : granule, last);
        ogg_stream_packetin(&os, &p);
        while (ok && (last ? ogg_stream_flush(&os, &page) : ogg_stream_pageout(&os, &page)) != 0)
            ok = write_page(out, page);
        if (last)
            break;
    }
    if (!ok)
        fail_message(std::string("write failed: ") + std::strerror(errno));
    ogg_stream_clear(&os);
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(usage_text, stdout);
        return 0;
    }
    if (argc < 2 || argv[1][0] == '\0' || std::strncmp(argv[1], "--", 2) == 0) {
        fail_message("the first argument must be the output file");
        std::fputs(usage_text, stderr);
        return 1;
    }
    const std::string out_name = argv[1];
    std::vector<link_settings> links;
    if (!parse_links(argc - 2, argv + 2, links))
        return 1;

    FILE* out = std::fopen(out_name.c_str(), "wb");
    if (!out) {
        fail_message("cannot create '" + out_name + "': " + std::strerror(errno));
        return 1;
    }
    bool ok = true;
    for (size_t i = 0; ok && i < links.size(); ++i)
        ok = links[i].floor0_order > 0 ? write_floor0_link(out, links[i], static_cast<int>(i))
                                        : encode_link(out, links[i], static_cast<int>(i));
    if (std::fclose(out) != 0 && ok) {
        fail_message("cannot write '" + out_name + "': " + std::strerror(errno));
        ok = false;
    }
    if (!ok) {
        // Leave no half-made fixture behind for a test to trip over.
        std::remove(out_name.c_str());
        return 1;
    }
    return 0;
}
