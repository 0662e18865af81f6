/*
 * Runs other programs for the tests and gathers what they leave behind, along with helpers that
 * make, read and decode files. Both ways of running share one path: plan_child lays out arguments
 * and environment, spawn forks and executes, and fill_status turns the wait status into a result.
 * run_program does all of it in one call, while start_program leaves a child that read_until,
 * still_running and finish_program work on through the background_run they are given. Failures to
 * set up a pipe, a folder or a fixture are reported as failures of the current test.
 */
#include "test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <tremor/ivorbisfile.h>

extern char** environ;

namespace test_support {

namespace {

void remove_tree(const std::string& path)
{
    std::string cmd = "rm -rf '" + path + "'";
    if (std::system(cmd.c_str()) != 0)
        std::fprintf(stderr, "could not remove %s\n", path.c_str());
}

// Seconds on the monotonic clock, so a change of the system time cannot shorten or stretch a
// deadline. Only differences between two calls mean anything.
double now_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

}  // namespace

temp_dir::temp_dir()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/quillo-test-XXXXXX";
    // mkdtemp writes the folder's real name over the six X's, so it needs a writable,
    // null-terminated copy.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        ADD_FAILURE() << "mkdtemp failed: " << std::strerror(errno);
    path = buf.data();
}

temp_dir::~temp_dir()
{
    if (!path.empty()) {
        // A test may have taken away its own rights to the folder; without them rm could not list
        // or empty it.
        chmod(path.c_str(), 0700);
        remove_tree(path);
    }
}

namespace {

// What a child needs from the parent, all made before fork: with other
// threads running, the child may only make system calls until exec (a lock
// held by another thread at fork time, the allocator's say, stays held).
struct child_plan {
    // Owns the strings that envp points into; args points into the caller's argv instead, so argv
    // must outlive the plan.
    std::vector<std::string> env_entries;
    std::vector<char*> args, envp;
};

void plan_child(child_plan* plan, const std::vector<std::string>& argv, const run_settings& settings)
{
    for (const auto& a : argv)
        plan->args.push_back(const_cast<char*>(a.c_str()));
    plan->args.push_back(nullptr);
    // An inherited variable is left out when it is unset or given anew. With env holding "LANG=C",
    // an inherited "LANG=de_DE" is dropped, so the child sees one LANG and not two.
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool dropped = false;
        for (const auto& unset : settings.unset_env)
            dropped = dropped || name == unset;
        for (const auto& set : settings.env)
            dropped = dropped || name == set.substr(0, set.find('='));
        if (!dropped)
            plan->env_entries.push_back(entry);
    }
    plan->env_entries.insert(plan->env_entries.end(), settings.env.begin(), settings.env.end());
    // Pointers are taken only once env_entries is complete: a later push_back could move the
    // strings and leave envp dangling.
    for (auto& entry : plan->env_entries)
        plan->envp.push_back(&entry[0]);
    plan->envp.push_back(nullptr);
}

// Forks and runs the plan with fds[0..2] as its standard streams; every fd
// in fds is closed in the child. Returns the process, or -1.
pid_t spawn(const child_plan& plan, const run_settings& settings, const std::vector<int>& fds)
{
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    // The order of fds matters: the first three become streams 0, 1 and 2, and the rest are the
    // parent's pipe ends, listed only to be closed.
    for (int target = 0; target < 3; ++target)
        dup2(fds[static_cast<size_t>(target)], target);
    // Numbers up to 2 are spared, since they are now the child's own streams. A write end of its
    // input left open here would keep the child from ever seeing the end of that input.
    for (int fd : fds)
        if (fd > 2)
            close(fd);
    if (!settings.cwd.empty() && chdir(settings.cwd.c_str()) != 0)
        _exit(126);
    // Ignored signals stay ignored across fork and exec, and the parent ignores SIGPIPE once it
    // has run a program. The default comes back first, so that ignored_signals can still name
    // SIGPIPE.
    signal(SIGPIPE, SIG_DFL);
    for (int sig : settings.ignored_signals)
        signal(sig, SIG_IGN);
    // execve searches no PATH and returns only on failure. _exit then leaves without running the
    // parent's exit handlers or flushing its copied stdio buffers; a test sees status 127, or 126
    // when the working folder could not be entered.
    execve(plan.args[0], plan.args.data(), plan.envp.data());
    _exit(127);
}

// A pseudo-terminal: the master for the parent, the slave for the child.
bool open_terminal(int* master, int* slave)
{
    *master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (*master < 0 || grantpt(*master) != 0 || unlockpt(*master) != 0 ||
        ptsname_r(*master, name, sizeof name) != 0)
        return false;
    *slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    return *slave >= 0;
}

// An exit with code 3 gives status 3 and signal 0; an end by SIGTERM gives status -1 and signal
// 15. After a timeout both keep their defaults, so the SIGKILL sent from here is not taken for the
// program's own end.
void fill_status(run_result* result, int status)
{
    if (WIFEXITED(status) && !result->timed_out)
        result->status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status) && !result->timed_out)
        result->signal = WTERMSIG(status);
}

}  // namespace

std::string program_path(const std::string& name)
{
    // The name travels as $0 and not inside the script text, so the shell does not interpret
    // spaces or quotes in it.
    const run_result r = run_program({"/bin/sh", "-c", "command -v \"$0\"", name});
    return r.status == 0 ? r.out.substr(0, r.out.find('\n')) : std::string();
}

run_result run_program(const std::vector<std::string>& argv, const run_settings& settings)
{
    run_result result;
    int in_pipe[2], out_pipe[2], err_pipe[2];
    // Close-on-exec, so that a program started by another thread at the same
    // time does not hold these pipes open (dup2 clears the flag on 0, 1, 2).
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed";
        return result;
    }
    // Either way slot 0 is the end read here and slot 1 the child's, so the code below need not
    // know which kind it has.
    if (settings.stdout_terminal ? !open_terminal(&out_pipe[0], &out_pipe[1]) : pipe2(out_pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "could not make standard output";
        return result;
    }
    // A file given as standard input takes the pipe's place.
    int in_read = in_pipe[0];
    if (!settings.stdin_path.empty()) {
        close(in_pipe[0]);
        in_read = open(settings.stdin_path.c_str(), O_RDONLY | O_CLOEXEC);
        if (in_read < 0)
            ADD_FAILURE() << "cannot open " << settings.stdin_path << ": " << std::strerror(errno);
    }
    child_plan plan;
    plan_child(&plan, argv, settings);
    const pid_t pid =
        spawn(plan, settings, {in_read, out_pipe[1], err_pipe[1], in_pipe[1], out_pipe[0], err_pipe[0]});
    if (in_read >= 0)
        close(in_read);
    // The parent must give up its copies of the write ends, or the reads below would never reach
    // an end of output.
    close(out_pipe[1]);
    close(err_pipe[1]);

    // Feed standard input and gather both outputs without blocking on any.
    // A terminal's master reports an error, not an end, once the child has
    // closed it: both count as the end.
    size_t in_done = 0;
    int in_fd = in_pipe[1];
    // With nothing to feed, closing the write end at once lets the child read an end of input
    // instead of waiting.
    if (settings.stdin_data.empty()) {
        close(in_fd);
        in_fd = -1;
    } else {
        // A blocking write of more than the pipe holds could deadlock: the child stuck on its full
        // output, the parent stuck on the child's input.
        fcntl(in_fd, F_SETFL, O_NONBLOCK);
    }
    int out_fd = out_pipe[0], err_fd = err_pipe[0];
    const double deadline = now_seconds() + settings.timeout_seconds;
    char buf[65536];
    // Writing to a child that has closed its input must come back as an error, not kill the test
    // program.
    signal(SIGPIPE, SIG_IGN);
    // The loop lasts as long as an output is open; input still unsent does not keep it going.
    while (out_fd >= 0 || err_fd >= 0) {
        pollfd fds[3];
        int n = 0;
        if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
        if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
        if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
        double left = deadline - now_seconds();
        if (left <= 0) {
            kill(pid, SIGKILL);
            result.timed_out = true;
            break;
        }
        // The added millisecond keeps a remainder such as 0.0004 s from rounding down to a wait of
        // 0, which would spin.
        if (poll(fds, n, static_cast<int>(left * 1000) + 1) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < n; ++i) {
            // Any event counts, not just the one asked for: a hang-up or error has to reach read
            // or write to be noticed.
            if (!fds[i].revents)
                continue;
            if (fds[i].fd == in_fd) {
                ssize_t w = write(in_fd, settings.stdin_data.data() + in_done,
                                  settings.stdin_data.size() - in_done);
                if (w > 0) in_done += static_cast<size_t>(w);
                // A failed write ends the feeding just as the last byte does. Closing the pipe is
                // what tells the child its input is over.
                if (w < 0 || in_done == settings.stdin_data.size()) {
                    close(in_fd);
                    in_fd = -1;
                }
                continue;
            }
            ssize_t r = read(fds[i].fd, buf, sizeof buf);
            if (r <= 0) {
                close(fds[i].fd);
                if (fds[i].fd == out_fd) out_fd = -1; else err_fd = -1;
                continue;
            }
            if (fds[i].fd == out_fd) {
                result.out.append(buf, static_cast<size_t>(r));
                // One read may overshoot the limit, so the text is trimmed: with a limit of 10 and
                // 4096 bytes read, out keeps 10. Closing the read end makes the child's next write
                // to standard output fail, while standard error is still gathered.
                if (settings.close_stdout_after && result.out.size() >= settings.stdout_limit) {
                    result.out.resize(settings.stdout_limit);
                    close(out_fd);
                    out_fd = -1;
                }
            } else {
                result.err.append(buf, static_cast<size_t>(r));
            }
        }
    }
    if (in_fd >= 0) close(in_fd);
    if (out_fd >= 0) close(out_fd);
    if (err_fd >= 0) close(err_fd);
    int status = 0;
    struct rusage usage {};
    // wait4 reaps the child and reports the usage of that child, not a sum over all children run
    // so far.
    wait4(pid, &status, 0, &usage);
    result.max_rss_kib = static_cast<long>(usage.ru_maxrss);
    result.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    fill_status(&result, status);
    return result;
}

background_run::~background_run()
{
    // The guard matters: kill with -1 would signal every process this user may signal.
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    if (out_fd >= 0)
        close(out_fd);
    if (err_fd >= 0)
        close(err_fd);
}

bool start_program(background_run* run, const std::vector<std::string>& argv, const run_settings& settings)
{
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed";
        return false;
    }
    child_plan plan;
    plan_child(&plan, argv, settings);
    run->pid =
        spawn(plan, settings, {in_pipe[0], out_pipe[1], err_pipe[1], in_pipe[1], out_pipe[0], err_pipe[0]});
    // Closing both ends of the input pipe gives the child an empty standard input.
    close(in_pipe[0]);
    close(in_pipe[1]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    // Stored before the fork is checked, so the destructor closes these ends even when no process
    // was started.
    run->out_fd = out_pipe[0];
    run->err_fd = err_pipe[0];
    if (run->pid < 0) {
        ADD_FAILURE() << "fork failed";
        return false;
    }
    signal(SIGPIPE, SIG_IGN);
    return true;
}

bool read_until(background_run* run, const std::function<bool()>& done, double seconds, bool read_stdout)
{
    const double deadline = now_seconds() + seconds;
    char buf[65536];
    for (;;) {
        // Tested before the time and the pipes, so a condition already met succeeds even with 0
        // seconds, and data from the last read is still considered.
        if (done())
            return true;
        pollfd fds[2];
        int n = 0;
        if (read_stdout && run->out_fd >= 0) fds[n++] = {run->out_fd, POLLIN, 0};
        if (run->err_fd >= 0) fds[n++] = {run->err_fd, POLLIN, 0};
        const double left = deadline - now_seconds();
        if (n == 0 || left <= 0)
            return false;
        // Short waits, so that a condition on something other than the
        // pipes (a file that grows) is looked at often.
        const int wait_ms = left < 0.002 ? 1 : 2;
        if (poll(fds, n, wait_ms) < 0 && errno != EINTR)
            return false;
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents)
                continue;
            const ssize_t r = read(fds[i].fd, buf, sizeof buf);
            const bool is_out = fds[i].fd == run->out_fd;
            if (r <= 0) {
                close(fds[i].fd);
                (is_out ? run->out_fd : run->err_fd) = -1;
                continue;
            }
            (is_out ? run->out : run->err).append(buf, static_cast<size_t>(r));
        }
    }
}

bool still_running(background_run* run)
{
    if (run->pid <= 0)
        return false;
    siginfo_t info = {};
    // WNOWAIT leaves an ended process to be reaped later, so finish_program can still collect its
    // status. With WNOHANG, waitid succeeds and leaves si_pid at 0 while nothing has ended.
    return waitid(P_PID, static_cast<id_t>(run->pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

run_result finish_program(background_run* run, double seconds)
{
    run_result result;
    // The condition never holds, so reading stops at the end of both outputs or when time is up; a
    // descriptor still open afterwards means the latter.
    read_until(run, [] { return false; }, seconds);
    if (run->out_fd >= 0 || run->err_fd >= 0) {
        kill(run->pid, SIGKILL);
        result.timed_out = true;
    }
    int status = 0;
    waitpid(run->pid, &status, 0);
    // The number may be reused once reaped; clearing it keeps the destructor from killing a
    // stranger.
    run->pid = -1;
    fill_status(&result, status);
    // Includes what earlier read_until calls had gathered. Peak memory and processor time stay 0
    // here, as waitpid does not report them.
    result.out = run->out;
    result.err = run->err;
    return result;
}

// Both paths come from macros that must be defined when the tests are compiled.
std::string quillo_path() { return QUILLO_BINARY; }
std::string fixture_maker_path() { return QUILLO_FIXTURE_MAKER; }

run_result run_quillo(const std::vector<std::string>& args, const run_settings& settings)
{
    std::vector<std::string> argv{quillo_path()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, settings);
}

bool make_fixture(const std::string& out, const std::vector<std::string>& options)
{
    std::vector<std::string> argv{fixture_maker_path(), out};
    argv.insert(argv.end(), options.begin(), options.end());
    run_result r = run_program(argv);
    if (r.status != 0) {
        ADD_FAILURE() << "fixture maker failed for " << out << ": " << r.err;
        return false;
    }
    return true;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool file_exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The bytes 44 AC give 0xAC44, which is 44100. Without the casts to unsigned char, a byte of 0x80
// or more could be sign-extended and spoil the upper bits. The caller must make sure both bytes
// exist.
uint16_t le16(const std::string& b, size_t at)
{
    return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) |
                                 static_cast<unsigned char>(b[at + 1]) << 8);
}

uint32_t le32(const std::string& b, size_t at)
{
    return static_cast<uint32_t>(le16(b, at)) | static_cast<uint32_t>(le16(b, at + 2)) << 16;
}

wav_file parse_wav(const std::string& bytes)
{
    wav_file w;
    const bool rf64 = bytes.size() >= 80 && bytes.compare(0, 4, "RF64") == 0 &&
                      bytes.compare(8, 8, "WAVEds64") == 0 && le32(bytes, 16) == 28;
    // The ds64 chunk takes 8 bytes of header and 28 of content, so everything from "fmt " on sits
    // 36 bytes later: at 48 instead of 12.
    const size_t at = rf64 ? 36 : 0;  // where the plain header's fields are
    if (!rf64 && (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0))
        return w;
    // "data" at 36 fits only a 16-byte fmt chunk directly before it (12 + 8 + 16). Other layouts
    // return with valid false and the remaining fields at their defaults.
    if (bytes.compare(at + 12, 4, "fmt ") != 0 || bytes.compare(at + 36, 4, "data") != 0)
        return w;
    w.valid = true;
    w.rf64 = rf64;
    w.header_size = at + 44;
    w.riff_size32 = le32(bytes, 4);
    w.fmt_size = le32(bytes, at + 16);
    w.format_tag = le16(bytes, at + 20);
    w.channels = le16(bytes, at + 22);
    w.sample_rate = le32(bytes, at + 24);
    w.byte_rate = le32(bytes, at + 28);
    w.block_align = le16(bytes, at + 32);
    w.bits_per_sample = le16(bytes, at + 34);
    w.data_size32 = le32(bytes, at + 40);
    w.riff_size = w.riff_size32;
    w.data_size = w.data_size32;
    if (rf64) {
        // Low half first; the high half is widened before the shift, which would otherwise push it
        // out of 32 bits.
        auto le64 = [&](size_t i) { return le32(bytes, i) | static_cast<uint64_t>(le32(bytes, i + 4)) << 32; };
        w.riff_size = le64(20);
        w.data_size = le64(28);
        w.frames = le64(36);
    }
    w.data = bytes.substr(w.header_size);
    return w;
}

decoded_audio decode_with_tremor(const std::string& path)
{
    decoded_audio d;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return d;
    OggVorbis_File vf;
    if (ov_open(f, &vf, nullptr, 0) < 0) {
        // A failed ov_open leaves the file with the caller. After success it belongs to vf, and
        // ov_clear closes it.
        std::fclose(f);
        return d;
    }
    vorbis_info* vi = ov_info(&vf, -1);
    d.channels = vi->channels;
    d.rate = vi->rate;
    std::vector<char> buf(4096 * 2 * static_cast<size_t>(vi->channels));
    int link = 0;
    size_t in_a_row = 0;
    for (;;) {
        long n = ov_read(&vf, buf.data(), static_cast<int>(buf.size()), &link);
        if (n == 0)
            break;
        // A negative code does not end the stream: reading goes on behind the damage, and ok still
        // becomes true, so a test must look at failed_reads itself.
        if (n < 0) {
            ++d.failed_reads;
            if (++in_a_row > d.most_failed_in_a_row)
                d.most_failed_in_a_row = in_a_row;
            continue;
        }
        in_a_row = 0;
        // ov_read counts bytes: 4096 of them in stereo are 2048 samples, or 1024 frames.
        d.block_frames.push_back(static_cast<size_t>(n) / 2 / static_cast<size_t>(vi->channels));
        const int16_t* s = reinterpret_cast<const int16_t*>(buf.data());
        d.samples.insert(d.samples.end(), s, s + n / 2);
    }
    ov_clear(&vf);
    d.ok = true;
    return d;
}

std::string hex(const void* bytes, size_t size)
{
    static const char digits[] = "0123456789ABCDEF";
    const unsigned char* b = static_cast<const unsigned char*>(bytes);
    std::string s;
    for (size_t i = 0; i < size; ++i) {
        if (!s.empty())
            s += ' ';
        s += digits[b[i] >> 4];
        s += digits[b[i] & 15];
    }
    return s;
}

int open_descriptors()
{
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return -1;
    while (readdir(dir))
        ++count;
    closedir(dir);
    return count;
}

}  // namespace test_support
