// An output of more than 4 GiB, once, end to end: 23 minutes 40 seconds of
// 8 channels at 96 kHz in 32-bit floats (4.4 GB) from a silent fixture made
// long by repeating a packet. Its stated length does not fit a WAV header's
// 32-bit sizes, so the file is RF64, and its ds64 chunk states exactly the
// samples that follow. The output is removed as soon as it is checked; the
// test is skipped where the disk is short of room, and under the sanitizers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include "test_support.h"

using namespace test_support;

namespace {

uint64_t le64_at(const std::string& b, size_t at) { return le32(b, at) | static_cast<uint64_t>(le32(b, at + 4)) << 32; }

// What readers that share no code with ours make of the file, each where it
// is installed: the frames they count, and (soundfile) the last frames read
// after a seek to them, all silence. One line a reader. (sox reads the whole
// 4.4 GB to count them, half a minute: it reads a small RF64 file in the
// writer's tests.)
std::string outside_readings(const std::string& path)
{
    std::string seen;
    if (const std::string ffprobe = program_path("ffprobe"); !ffprobe.empty()) {
        const run_result r = run_program({ffprobe, "-v", "error", "-show_entries", "stream=duration_ts", "-of",
                                          "default=nw=1:nk=1", path});
        seen += "ffprobe " + r.out;
    }
    if (run_program({QUILLO_PYTHON3, "-c", "import soundfile"}).status == 0) {
        const run_result r = run_program(
            {QUILLO_PYTHON3, "-c",
             "import sys, soundfile\n"
             "f = soundfile.SoundFile(sys.argv[1])\n"
             "f.seek(f.frames - 96000)\n"
             "d = f.read(dtype='float32')\n"
             "print(f.frames, len(d), float(abs(d).max()))",
             path});
        seen += "soundfile " + r.out + r.err;
    }
    return seen;
}

TEST(rf64_output, float_decode_beyond_4_gib_is_rf64_whole)
{
#ifdef QUILLO_SANITIZED
    GTEST_SKIP() << "writes 4.4 GB: not under the sanitizers";
#else
    temp_dir dir;
    struct statvfs fs {};
    if (statvfs(dir.path.c_str(), &fs) != 0 ||
        static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize < 10000000000ull)
        GTEST_SKIP() << "less than 10 GB free in " << dir.path << ": the 4.4 GB output is not written";
    const std::string input = dir.file("long.ogg");
    ASSERT_TRUE(make_fixture(input, {"--channels", "8", "--rate", "96000", "--seconds", "5", "--signal", "silence",
                                     "--quality", "-0.1", "--repeat-to", "1420"}));
    run_settings settings;
    settings.timeout_seconds = 300;
    const run_result r = run_quillo({"-q", "-b", "5", input}, settings);
    const std::string output = dir.file("long.wav");
    struct stat st {};
    const bool made = stat(output.c_str(), &st) == 0;
    std::string header(80, '\0');
    if (FILE* f = std::fopen(output.c_str(), "rb")) {
        header.resize(std::fread(&header[0], 1, header.size(), f));
        std::fclose(f);
    }
    const std::string readings = made ? outside_readings(output) : "";
    std::remove(output.c_str());

    EXPECT_EQ(r.status, 0) << r.err << r.out;
    ASSERT_TRUE(made);
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    ASSERT_EQ(header.size(), 80u);
    EXPECT_EQ(header.substr(0, 4), "RF64");
    EXPECT_EQ(le32(header, 4), 0xFFFFFFFFu);
    EXPECT_EQ(header.substr(8, 8), "WAVEds64");
    EXPECT_EQ(le32(header, 16), 28u);
    EXPECT_EQ(le64_at(header, 20), size - 8);       // RIFF size
    EXPECT_EQ(le64_at(header, 28), size - 80);      // data size: every byte after the header
    EXPECT_EQ(le64_at(header, 36), (size - 80) / 32);  // frames of 8 floats
    EXPECT_EQ(le32(header, 44), 0u);
    EXPECT_EQ(header.substr(48, 4), "fmt ");
    EXPECT_EQ(le16(header, 56), 3);       // IEEE float
    EXPECT_EQ(le16(header, 58), 8);
    EXPECT_EQ(le32(header, 60), 96000u);
    EXPECT_EQ(header.substr(72, 4), "data");
    EXPECT_EQ(le32(header, 76), 0xFFFFFFFFu);
    EXPECT_GT(size, 4294967296ull + 80);
    EXPECT_EQ((size - 80) % 32, 0u);
    EXPECT_GE((size - 80) / 32, 1420ull * 96000);
    // Every outside reader there counts the same frames, and soundfile reads
    // the last second of them.
    const std::string frames = std::to_string((size - 80) / 32);
    if (!program_path("ffprobe").empty()) {
        EXPECT_NE(readings.find("ffprobe " + frames + "\n"), std::string::npos) << readings;
    }
    if (readings.find("soundfile") != std::string::npos) {
        EXPECT_NE(readings.find("soundfile " + frames + " 96000 0.0\n"), std::string::npos) << readings;
    }
#endif
}

}  // namespace
