// Our Tremor's open and seeks over a file that becomes shorter while they
// read it (another program cut it; six copies cut at the start of a run at
// -j 15 hung Tremor's open), or is written over, or whose reads or seeks
// start failing (as the pool's do once a stop is asked for): each must end,
// by itself and soon, with an error or with what it gives over the file as
// it stays. The source is bytes in memory behind ov_open_callbacks that
// change at a chosen read or at the first seek backwards; every callback
// call is counted, and past a cap every call fails, so a walk that would go
// on for ever fails the test instead of hanging the suite (and a watchdog
// ends the process where one spins without calling back at all).
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <tremor/ivorbisfile.h>

#include "test_support.h"

using namespace test_support;

namespace {

// A file in memory whose length and callbacks change on cue.
struct changing_file {
    std::string bytes;  // the file as it is now
    size_t at = 0;      // read position (may lie past the end, as a file's can)

    // When the file is cut to cut_to bytes (or, with zero_fill, its bytes
    // from there on overwritten with zeros, its length kept): at the read
    // after cut_after_reads reads (negative: never), or at the first seek
    // to a position before the read position.
    long cut_after_reads = -1;
    bool cut_at_backward_seek = false;
    size_t cut_to = 0;
    bool zero_fill = false;
    // Reads after this many fail (0 bytes with errno set), seeks after this
    // many fail (-1); negative: never.
    long fail_reads_after = -1;
    long fail_seeks_after = -1;

    long reads = 0, seeks = 0, calls = 0;
    long call_cap = 1L << 30;  // past it every call fails
    bool capped = false;

    void cut()
    {
        if (zero_fill)
            std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(std::min(cut_to, bytes.size())), bytes.end(), '\0');
        else if (bytes.size() > cut_to)
            bytes.resize(cut_to);
        cut_after_reads = -1;
        cut_at_backward_seek = false;
    }
    bool over_cap() { return (capped = capped || ++calls > call_cap); }
    // Counts start again, with the cues armed after the open.
    void rearm()
    {
        reads = seeks = calls = 0;
        capped = false;
    }
};

size_t changing_read(void* buffer, size_t size, size_t count, void* source)
{
    changing_file* f = static_cast<changing_file*>(source);
    if (f->over_cap()) {
        errno = EIO;
        return 0;
    }
    ++f->reads;
    if (f->cut_after_reads >= 0 && f->reads > f->cut_after_reads)
        f->cut();
    if (f->fail_reads_after >= 0 && f->reads > f->fail_reads_after) {
        errno = EIO;
        return 0;
    }
    if (size == 0 || f->at >= f->bytes.size())
        return 0;
    const size_t items = std::min(count, (f->bytes.size() - f->at) / size);
    std::memcpy(buffer, f->bytes.data() + f->at, items * size);
    f->at += items * size;
    return items;
}

int changing_seek(void* source, ogg_int64_t offset, int whence)
{
    changing_file* f = static_cast<changing_file*>(source);
    if (f->over_cap())
        return -1;
    ++f->seeks;
    if (f->fail_seeks_after >= 0 && f->seeks > f->fail_seeks_after)
        return -1;
    ogg_int64_t base = 0;
    if (whence == SEEK_CUR)
        base = static_cast<ogg_int64_t>(f->at);
    else if (whence == SEEK_END)
        base = static_cast<ogg_int64_t>(f->bytes.size());
    if (base + offset < 0)
        return -1;
    const size_t to = static_cast<size_t>(base + offset);
    if (f->cut_at_backward_seek && whence == SEEK_SET && to < f->at)
        f->cut();
    f->at = to;
    return 0;
}

long changing_tell(void* source)
{
    changing_file* f = static_cast<changing_file*>(source);
    if (f->over_cap())
        return -1;
    return static_cast<long>(f->at);
}

const ov_callbacks changing_callbacks = {changing_read, changing_seek, nullptr, changing_tell};

// Ends the process, naming the case, when one case runs for longer than
// seconds: a walk that spins without calling back is not stopped by the cap.
class spin_watchdog {
public:
    explicit spin_watchdog(int seconds) : seconds_(seconds), thread_([this] { run(); }) {}
    ~spin_watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    void watch(const std::string& label)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        label_ = label;
        deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(seconds_);
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(seconds_);
        while (!done_) {
            if (wake_.wait_until(lock, deadline_) == std::cv_status::timeout && !done_ &&
                std::chrono::steady_clock::now() >= deadline_) {
                std::fprintf(stderr, "never returned: %s\n", label_.c_str());
                std::fflush(stderr);
                std::abort();
            }
        }
    }
    int seconds_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::string label_ = "(no case yet)";
    std::chrono::steady_clock::time_point deadline_;
    std::thread thread_;
};

// What an open found: enough to tell a right one from a wrong one.
struct open_shape {
    long links = 0;
    bool seekable = false;
    ogg_int64_t raw_total = 0, pcm_total = 0, time_total = 0;
    std::vector<long> serials;
    std::vector<ogg_int64_t> link_frames;
    bool operator==(const open_shape& o) const
    {
        return links == o.links && seekable == o.seekable && raw_total == o.raw_total && pcm_total == o.pcm_total &&
               time_total == o.time_total && serials == o.serials && link_frames == o.link_frames;
    }
};

open_shape shape_of(OggVorbis_File* vf)
{
    open_shape s;
    s.links = ov_streams(vf);
    s.seekable = ov_seekable(vf) != 0;
    s.raw_total = ov_raw_total(vf, -1);
    s.pcm_total = ov_pcm_total(vf, -1);
    s.time_total = ov_time_total(vf, -1);
    for (int i = 0; i < s.links; ++i) {
        s.serials.push_back(ov_serialnumber(vf, i));
        s.link_frames.push_back(ov_pcm_total(vf, i));
    }
    return s;
}

std::string describe(const open_shape& s)
{
    return std::to_string(s.links) + " links, " + std::to_string(s.raw_total) + " bytes, " +
           std::to_string(s.pcm_total) + " frames";
}

struct decoder {
    OggVorbis_File vf{};
    ~decoder() { ov_clear(&vf); }
};

enum class operation { open, pcm_seek, pcm_seek_page, raw_seek };

const char* name_of(operation op)
{
    switch (op) {
    case operation::open: return "ov_open";
    case operation::pcm_seek: return "ov_pcm_seek";
    case operation::pcm_seek_page: return "ov_pcm_seek_page";
    case operation::raw_seek: return "ov_raw_seek";
    }
    return "?";
}

// Where a seek goes: that fraction of the file's frames or bytes.
int seek_to(operation op, OggVorbis_File* vf, double fraction)
{
    switch (op) {
    case operation::open: return 0;
    case operation::pcm_seek: return ov_pcm_seek(vf, static_cast<ogg_int64_t>(ov_pcm_total(vf, -1) * fraction));
    case operation::pcm_seek_page:
        return ov_pcm_seek_page(vf, static_cast<ogg_int64_t>(ov_pcm_total(vf, -1) * fraction));
    case operation::raw_seek: return ov_raw_seek(vf, static_cast<ogg_int64_t>(ov_raw_total(vf, -1) * fraction));
    }
    return OV_EINVAL;
}

// Where a seek left the decoder: its position, and what the next read gives.
struct landing {
    ogg_int64_t pcm = 0;
    long read = 0;
    std::string bytes;
};

landing landing_of(OggVorbis_File* vf)
{
    landing l;
    l.pcm = ov_pcm_tell(vf);
    char buffer[8192];
    int link = 0;
    l.read = ov_read(vf, buffer, sizeof(buffer), &link);
    if (l.read > 0)
        l.bytes.assign(buffer, static_cast<size_t>(l.read));
    return l;
}

// The files: one link, and three chained links of different shapes; each
// several times what Tremor's backwards search and page seek take in one
// step (64 KiB), so that they search back and bisect.
struct source_file {
    const char* name;
    std::vector<std::string> options;
};

const source_file source_files[] = {
    {"single", {"--seconds", "30", "--signal", "noise", "--amplitude", "0.2"}},
    {"chained",
     {"--seconds", "10", "--signal", "noise", "--amplitude", "0.2", "--link", "--seconds", "10", "--channels", "1",
      "--rate", "22050", "--signal", "noise", "--link", "--seconds", "10", "--signal", "noise", "--amplitude",
      "0.2"}},
};

const std::string& file_bytes(const source_file& f)
{
    static std::vector<std::pair<std::string, std::string>> made;
    for (const auto& m : made)
        if (m.first == f.name)
            return m.second;
    temp_dir dir;
    const std::string path = dir.file(std::string(f.name) + ".ogg");
    EXPECT_TRUE(make_fixture(path, f.options));
    made.emplace_back(f.name, read_file(path));
    return made.back().second;
}

// The cues of one case: the file's reads and seeks from the start of the
// operation (after the open, for a seek), as changing_file takes them.
struct cue {
    long cut_after_reads = -1;
    bool cut_at_backward_seek = false;
    size_t cut_to = 0;
    bool zero_fill = false;
    long fail_reads_after = -1;
    long fail_seeks_after = -1;
    std::string label() const
    {
        std::string s;
        const std::string change = zero_fill ? "zeros from byte " + std::to_string(cut_to)
                                             : "cut to " + std::to_string(cut_to) + " bytes";
        if (cut_after_reads >= 0)
            s += change + " after " + std::to_string(cut_after_reads) + " reads";
        if (cut_at_backward_seek)
            s += change + " at the first seek back";
        if (fail_reads_after >= 0)
            s += "reads failing after " + std::to_string(fail_reads_after);
        if (fail_seeks_after >= 0)
            s += "seeks failing after " + std::to_string(fail_seeks_after);
        return s;
    }
};

void arm(changing_file* f, const cue& c)
{
    f->rearm();
    f->cut_after_reads = c.cut_after_reads;
    f->cut_at_backward_seek = c.cut_at_backward_seek;
    f->cut_to = c.cut_to;
    f->zero_fill = c.zero_fill;
    f->fail_reads_after = c.fail_reads_after;
    f->fail_seeks_after = c.fail_seeks_after;
}

struct case_param {
    const source_file* file;
    operation op;
};

std::string param_name(const ::testing::TestParamInfo<case_param>& info)
{
    return std::string(info.param.file->name) + "_" + name_of(info.param.op);
}

// Runs the operation over the file once for each cue; each must end within
// the cap with an error or with the result it has over a file that stays
// as it was (or, for an open, over the file as cut before it was measured).
// Over a file overwritten while it is read, what was read is all Tremor
// can go by, so there it must only end.
class tremor_changing_source : public ::testing::TestWithParam<case_param> {
protected:
    void SetUp() override
    {
        if (std::string(QUILLO_TREMOR_KIND) != "own")
            GTEST_SKIP() << "Quillo's own Tremor is not built here (the system's library, which searches a cut "
                            "file for ever, is linked)";
        bytes_ = file_bytes(*GetParam().file);
        ASSERT_GT(bytes_.size(), 4u * 65536u);
    }

    // The reference over the whole file: what the operation gives, and how
    // many callback calls and reads it takes.
    struct reference {
        open_shape shape;
        landing land;
        long calls = 0, reads = 0, seeks = 0;
    };
    reference reference_for(const std::string& bytes, double fraction)
    {
        reference r;
        changing_file f;
        f.bytes = bytes;
        decoder d;
        const int opened = ov_open_callbacks(&f, &d.vf, nullptr, 0, changing_callbacks);
        if (opened < 0) {
            r.shape.links = -1;
            return r;
        }
        r.shape = shape_of(&d.vf);
        if (GetParam().op == operation::open) {
            r.calls = f.calls;
            r.reads = f.reads;
            r.seeks = f.seeks;
            return r;
        }
        f.rearm();
        EXPECT_EQ(seek_to(GetParam().op, &d.vf, fraction), 0) << "the seek over the whole file";
        r.calls = f.calls;
        r.reads = f.reads;
        r.seeks = f.seeks;
        r.land = landing_of(&d.vf);
        return r;
    }

    // One case; returns what was wrong, or nothing.
    std::string run_case(const cue& c, double fraction, const reference& whole, long cap)
    {
        changing_file f;
        f.bytes = bytes_;
        decoder d;
        const operation op = GetParam().op;
        if (op == operation::open) {
            arm(&f, c);
            f.call_cap = cap;
            const int opened = ov_open_callbacks(&f, &d.vf, nullptr, 0, changing_callbacks);
            if (f.capped)
                return "the open went on past " + std::to_string(cap) + " callback calls";
            if (opened < 0 || c.zero_fill)
                return "";
            const open_shape got = shape_of(&d.vf);
            if (got == whole.shape)
                return "";
            // Changed before it was measured: the open of the file as it is.
            if (got == reference_for(f.bytes, 0).shape)
                return "";
            return "the open succeeded with " + describe(got) + " (the whole file has " + describe(whole.shape) + ")";
        }
        if (ov_open_callbacks(&f, &d.vf, nullptr, 0, changing_callbacks) < 0)
            return "the open of the whole file failed";
        arm(&f, c);
        f.call_cap = cap;
        const int sought = seek_to(op, &d.vf, fraction);
        if (f.capped)
            return std::string(name_of(op)) + " went on past " + std::to_string(cap) + " callback calls";
        if (sought < 0 || c.zero_fill)
            return "";
        // Where a seek succeeds, it is where it is over the whole file; the
        // read after it may find the file cut, but what it gives is right.
        f.call_cap = 1L << 30;
        const landing got = landing_of(&d.vf);
        if (got.pcm != whole.land.pcm)
            return std::string(name_of(op)) + " succeeded at frame " + std::to_string(got.pcm) + ", not " +
                   std::to_string(whole.land.pcm);
        if (got.read > 0 && got.bytes != whole.land.bytes)
            return "the read after the seek gave other samples";
        return "";
    }

    // Runs every cue at every fraction; fails the test with what went wrong.
    void run_cues(const std::vector<cue>& cues, const std::vector<double>& fractions, spin_watchdog* dog)
    {
        const case_param& p = GetParam();
        for (double fraction : fractions) {
            const reference whole = reference_for(bytes_, fraction);
            ASSERT_GT(whole.shape.links, 0) << "the whole file does not open";
            // Generous: many times what the operation takes over the whole
            // file and a few reads of all of it (over bytes that hold no
            // page, the open reads on to the end, searches back through
            // them, and reads on again), far below what a walk that does not
            // end takes.
            const long cap = 4 * whole.calls + 4 * static_cast<long>(bytes_.size() / 1024) + 64;
            std::vector<std::string> failures;
            for (const cue& c : cues) {
                const std::string label = std::string(p.file->name) + " " + name_of(p.op) + " to " +
                                          std::to_string(fraction) + ", " + c.label();
                dog->watch(label);
                const std::string what = run_case(c, fraction, whole, cap);
                if (!what.empty())
                    failures.push_back(label + ": " + what);
            }
            std::string all;
            for (size_t i = 0; i < failures.size() && i < 12; ++i)
                all += failures[i] + "\n";
            EXPECT_TRUE(failures.empty()) << failures.size() << " of " << cues.size() << " cases:\n" << all;
        }
    }

    std::vector<double> fractions() const
    {
        if (GetParam().op == operation::open)
            return {0};
        return {0.05, 0.45, 0.6, 0.97};
    }

    // How many reads and seeks the operation takes over the whole file, at
    // the most of its fractions.
    void count_steps(long* reads, long* seeks)
    {
        *reads = *seeks = 0;
        for (double fraction : fractions()) {
            const reference r = reference_for(bytes_, fraction);
            *reads = std::max(*reads, r.reads);
            *seeks = std::max(*seeks, r.seeks);
        }
    }

    std::string bytes_;
};

// Up to about 40 counts from 0 to past the last one, each one near the ends.
std::vector<long> counts_up_to(long last)
{
    std::vector<long> counts;
    const long step = std::max(1L, last / 32);
    for (long n = 0; n <= last + 1; n += (n < 4 || n + 4 > last ? 1 : step))
        counts.push_back(n);
    return counts;
}

TEST_P(tremor_changing_source, a_file_cut_or_overwritten_while_it_is_read_fails_or_gives_what_it_would)
{
    spin_watchdog dog(30);
    long reads = 0, seeks = 0;
    count_steps(&reads, &seeks);
    ASSERT_GT(reads, 0);
    // The lengths of the field's cut copies (nothing; inside the first page;
    // the first page alone; the headers cut), half the file, and all but
    // the end of the last page.
    const size_t size = bytes_.size();
    // For the open, the same places overwritten with zeros instead, as by a
    // program that writes the file again in place: its searches back then
    // meet no page.
    const std::vector<size_t> lengths = {0, 20, 58, 3000, size / 2, size - 100};
    std::vector<cue> cues;
    for (bool zeros : {false, true}) {
        if (zeros && GetParam().op != operation::open)
            continue;
        for (size_t length : lengths) {
            cue at_seek;
            at_seek.cut_at_backward_seek = true;
            at_seek.cut_to = length;
            at_seek.zero_fill = zeros;
            cues.push_back(at_seek);
            for (long n : counts_up_to(reads)) {
                cue c = at_seek;
                c.cut_at_backward_seek = false;
                c.cut_after_reads = n;
                cues.push_back(c);
            }
        }
    }
    run_cues(cues, fractions(), &dog);
}

TEST_P(tremor_changing_source, reads_or_seeks_that_start_failing_end_it_soon_with_an_error_or_its_result)
{
    spin_watchdog dog(30);
    long reads = 0, seeks = 0;
    count_steps(&reads, &seeks);
    std::vector<cue> cues;
    for (long n : counts_up_to(reads)) {
        cue c;
        c.fail_reads_after = n;
        cues.push_back(c);
    }
    // The open's first seek asks whether the source can seek at all; one
    // that cannot is opened as a stream, so seeks fail from the second on.
    for (long n : counts_up_to(seeks)) {
        if (GetParam().op == operation::open && n == 0)
            continue;
        cue c;
        c.fail_seeks_after = n;
        cues.push_back(c);
    }
    run_cues(cues, fractions(), &dog);
}

// A file with a long run of zeros after its last page (as a download or
// copy that was given its length first can leave it) opens as it does
// without them, and its search back for the last page reads them once.
TEST(tremor_search_back, a_long_tail_without_pages_is_read_once)
{
    if (std::string(QUILLO_TREMOR_KIND) != "own")
        GTEST_SKIP() << "Quillo's own Tremor is not built here (the system's library reads such a tail over and "
                        "over)";
    spin_watchdog dog(60);
    dog.watch("the open of a file with a long tail of zeros");
    const std::string& clean = file_bytes(source_files[0]);
    changing_file whole;
    whole.bytes = clean;
    decoder reference;
    ASSERT_EQ(ov_open_callbacks(&whole, &reference.vf, nullptr, 0, changing_callbacks), 0);

    const size_t tail = 32 * 65536;
    changing_file padded;
    padded.bytes = clean + std::string(tail, '\0');
    // Once through the tail, and a few times what the clean file takes;
    // Tremor's search read it about 16 times over.
    padded.call_cap = 4 * whole.calls + 2 * static_cast<long>(padded.bytes.size() / 1024) + 64;
    decoder d;
    EXPECT_EQ(ov_open_callbacks(&padded, &d.vf, nullptr, 0, changing_callbacks), 0);
    EXPECT_FALSE(padded.capped) << "the open went on past " << padded.call_cap << " callback calls";
    if (!padded.capped) {
        EXPECT_TRUE(shape_of(&d.vf) == shape_of(&reference.vf))
            << describe(shape_of(&d.vf)) << ", not " << describe(shape_of(&reference.vf));
    }
}

INSTANTIATE_TEST_SUITE_P(
    walks, tremor_changing_source,
    ::testing::Values(case_param{&source_files[0], operation::open}, case_param{&source_files[1], operation::open},
                      case_param{&source_files[0], operation::pcm_seek},
                      case_param{&source_files[1], operation::pcm_seek},
                      case_param{&source_files[0], operation::pcm_seek_page},
                      case_param{&source_files[1], operation::pcm_seek_page},
                      case_param{&source_files[0], operation::raw_seek},
                      case_param{&source_files[1], operation::raw_seek}),
    param_name);

}  // namespace
