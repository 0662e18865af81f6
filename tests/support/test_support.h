// Helpers shared by the test programs: temporary folders, running a program
// with captured output, fixtures from the fixture maker, and WAV parsing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace test_support {

// A fresh folder under the system's temporary directory, removed with all it
// holds when the object goes.
struct temp_dir {
    std::string path;
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    std::string file(const std::string& name) const { return path + "/" + name; }
};

struct run_result {
    int status = -1;         // exit status, or -1 when ended by a signal or timed out
    int signal = 0;          // the signal that ended it, 0 if none
    bool timed_out = false;  // killed after the time limit
    std::string out;         // everything written to standard output
    std::string err;         // everything written to standard error
    long max_rss_kib = 0;    // the program's peak resident memory
    double cpu_seconds = 0;  // the program's user and system time
};

struct run_settings {
    std::string cwd;                     // working folder; empty: the test's own
    std::vector<std::string> env;        // "NAME=value" entries added to the environment
    std::vector<std::string> unset_env;  // names removed from the environment
    std::string stdin_data;              // bytes fed to standard input (through a pipe)
    std::string stdin_path;              // a file opened as standard input instead (as "< file" does)
    bool close_stdout_after = false;     // close the read end of stdout after stdout_limit bytes
    size_t stdout_limit = 0;
    int timeout_seconds = 120;
    std::vector<int> ignored_signals;    // signals the program starts with ignored (as under nohup)
    bool stdout_terminal = false;        // stdout is a pseudo-terminal; what reaches it lands in out
};

// Runs argv[0] (a path) with the arguments that follow it.
run_result run_program(const std::vector<std::string>& argv, const run_settings& settings = {});

// Where the program of that name is on PATH (an outside reader, an
// encoder), or empty when it is not installed.
std::string program_path(const std::string& name);

// Runs build/quillo with these arguments.
run_result run_quillo(const std::vector<std::string>& args, const run_settings& settings = {});

// A program running beside the test, for what happens while it runs (a
// signal part way through): its standard output and error come through pipes
// that the test reads when it chooses. Killed and reaped if still running
// when the object goes.
struct background_run {
    int pid = -1;     // the process, -1 when it could not be started or has been reaped
    int out_fd = -1;  // read end of its standard output, -1 once at its end
    int err_fd = -1;  // read end of its standard error, -1 once at its end
    std::string out;  // what has been read of standard output
    std::string err;  // what has been read of standard error
    background_run() = default;
    background_run(const background_run&) = delete;
    background_run& operator=(const background_run&) = delete;
    ~background_run();
};

// Starts argv[0] with the arguments that follow it; the settings' cwd, env,
// unset_env and ignored_signals apply, standard input is empty. False (after
// a test failure) when it could not be started.
bool start_program(background_run* run, const std::vector<std::string>& argv, const run_settings& settings = {});

// Reads what the program writes until done() is true (returns true) or
// seconds pass, or both outputs end (returns false). With read_stdout false,
// standard output is left unread: the program blocks once its pipe is full.
bool read_until(background_run* run, const std::function<bool()>& done, double seconds,
                bool read_stdout = true);

// True while the process has not ended (a stopped process is still there).
bool still_running(background_run* run);

// Reads both outputs to their end and reaps the process, killing it after
// seconds; the result holds everything that was read.
run_result finish_program(background_run* run, double seconds);

// Path of the program under test and of the fixture maker.
std::string quillo_path();
std::string fixture_maker_path();

// Makes an Ogg Vorbis file with the fixture maker; options as its --help
// lists them. Fails the current test (and returns false) when it cannot.
bool make_fixture(const std::string& out, const std::vector<std::string>& options);

std::string read_file(const std::string& path);

// The bytes as hexadecimal pairs with a space between them: "00 80 FF 7F".
std::string hex(const void* bytes, size_t size);
inline std::string hex(const std::string& bytes) { return hex(bytes.data(), bytes.size()); }
inline std::string hex(const std::vector<unsigned char>& bytes) { return hex(bytes.data(), bytes.size()); }

// The file descriptors this process has open, or -1 where that cannot be
// told.
int open_descriptors();
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);

// The fields of a 44-byte WAV header and the bytes behind it.
// A WAV file as the program writes it: the 44-byte header, or an RF64 one
// (RF64, a ds64 chunk of 28 bytes after WAVE, then fmt and data), whose
// sizes come from the ds64 chunk.
struct wav_file {
    bool valid = false;  // starts with RIFF/WAVE/fmt /data (or RF64/WAVE/ds64/fmt /data) at the usual places
    bool rf64 = false;   // an RF64 header
    size_t header_size = 0;  // 44 or 80
    uint64_t riff_size = 0;  // the RIFF size (ds64's for RF64)
    uint32_t fmt_size = 0;
    uint16_t format_tag = 0, channels = 0;
    uint32_t sample_rate = 0, byte_rate = 0;
    uint16_t block_align = 0, bits_per_sample = 0;
    uint64_t data_size = 0;  // the data size (ds64's for RF64)
    uint64_t frames = 0;     // ds64's sample count (RF64 only)
    uint32_t riff_size32 = 0, data_size32 = 0;  // the 32-bit fields as they stand
    std::string data;  // everything after the header
};
wav_file parse_wav(const std::string& bytes);

// The interleaved 16-bit samples that Tremor's ov_read delivers for a file,
// with its channel count and rate (those of the first link).
struct decoded_audio {
    bool ok = false;
    int channels = 0;
    long rate = 0;
    std::vector<int16_t> samples;
    std::vector<size_t> block_frames;  // frames of each ov_read, as the program reads its blocks
    size_t failed_reads = 0;           // reads that gave a negative code (a hole, damage)
    size_t most_failed_in_a_row = 0;   // the longest run of them without a good read between
};
decoded_audio decode_with_tremor(const std::string& path);

// Little-endian field readers over a byte string.
uint16_t le16(const std::string& b, size_t at);
uint32_t le32(const std::string& b, size_t at);

}  // namespace test_support
