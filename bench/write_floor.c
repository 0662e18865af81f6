/* The write floor: the least time this machine takes to put a given number of
   bytes into new files in a folder, the program's WAV files' sizes, with 1, 2
   and 4 threads writing pieces at known offsets (pwrite). Nothing is decoded
   or converted; the bytes are a fixed pattern. The parallel benchmark sets
   quillo's wall time beside the best of these.

   Usage: write_floor [--piece BYTES] [--threads N,N,...] [--by-file] DIR SIZE...
     SIZE is a byte count or the path of a file whose size is taken (a WAV
     file); each SIZE is written to a new file of its own in DIR, and the new
     files are removed again. The files are written one after another, the
     threads sharing each file's pieces; with --by-file each thread writes
     whole files instead (file k by thread k % N), several files at once.
   Prints one line per thread count:
     threads=N files=F bytes=B wall=S user=S sys=S   (by-file=1 with --by-file)
   with the wall-clock, user and system seconds of all the files' writes
   (open to close, the removal not counted). */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

/* The program hands its WAV data to the system in pieces of this size. */
#define default_piece (256 * 1024)
#define most_threads 64
#define most_files 256

struct file_write {
    int fd;
    uint64_t bytes;     /* the file's size */
    size_t piece;       /* bytes a pwrite writes at most */
    int threads;        /* piece k is written by thread k % threads */
    int index;          /* this thread's number */
    const unsigned char* pattern;
    int error;          /* errno of a failed write, 0 */
};

static double seconds_now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static double cpu_seconds(const struct timeval* t) { return (double)t->tv_sec + (double)t->tv_usec * 1e-6; }

/* The pieces of one thread, in file order: interleaved with the other
   threads', as writers that take the pieces in the order they are made. */
static void* write_pieces(void* arg)
{
    struct file_write* w = arg;
    const uint64_t count = (w->bytes + w->piece - 1) / w->piece;
    for (uint64_t k = (uint64_t)w->index; k < count; k += (uint64_t)w->threads) {
        const uint64_t at = k * w->piece;
        size_t left = (size_t)(w->bytes - at < w->piece ? w->bytes - at : w->piece);
        const unsigned char* p = w->pattern;
        off_t offset = (off_t)at;
        while (left > 0) {
            const ssize_t n = pwrite(w->fd, p, left, offset);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                w->error = n < 0 ? errno : EIO;
                return NULL;
            }
            p += n;
            offset += n;
            left -= (size_t)n;
        }
    }
    return NULL;
}

/* Writes one new file of `bytes` bytes with `threads` threads. 0, or an errno. */
static int write_file(const char* path, uint64_t bytes, size_t piece, int threads, const unsigned char* pattern)
{
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0)
        return errno;
    struct file_write w[most_threads];
    pthread_t ids[most_threads];
    int started = 0;
    int error = 0;
    for (int i = 0; i < threads; ++i) {
        w[i] = (struct file_write){fd, bytes, piece, threads, i, pattern, 0};
        if (threads == 1) {
            write_pieces(&w[i]);
            started = 1;
            break;
        }
        if (pthread_create(&ids[i], NULL, write_pieces, &w[i]) != 0) {
            error = EAGAIN;
            break;
        }
        started = i + 1;
    }
    for (int i = 0; threads > 1 && i < started; ++i)
        pthread_join(ids[i], NULL);
    for (int i = 0; i < started; ++i)
        if (!error && w[i].error)
            error = w[i].error;
    if (close(fd) != 0 && !error)
        error = errno;
    return error;
}

/* Whole files, file k by thread k % threads, each written by its thread alone. */
struct file_set {
    char (*paths)[4096];
    const uint64_t* sizes;
    int files;
    size_t piece;
    int threads;
    int index;
    const unsigned char* pattern;
    int error;
};

static void* write_files(void* arg)
{
    struct file_set* set = arg;
    for (int f = set->index; f < set->files && !set->error; f += set->threads)
        set->error = write_file(set->paths[f], set->sizes[f], set->piece, 1, set->pattern);
    return NULL;
}

static int write_by_file(char (*paths)[4096], const uint64_t* sizes, int files, size_t piece, int threads,
                         const unsigned char* pattern)
{
    struct file_set sets[most_threads];
    pthread_t ids[most_threads];
    int started = 0;
    int error = 0;
    for (int i = 0; i < threads; ++i) {
        sets[i] = (struct file_set){paths, sizes, files, piece, threads, i, pattern, 0};
        if (pthread_create(&ids[i], NULL, write_files, &sets[i]) != 0) {
            error = EAGAIN;
            break;
        }
        started = i + 1;
    }
    for (int i = 0; i < started; ++i) {
        pthread_join(ids[i], NULL);
        if (!error && sets[i].error)
            error = sets[i].error;
    }
    return error;
}

/* A byte count, or the size of the file of that name. */
static int parse_size(const char* text, uint64_t* out)
{
    struct stat st;
    if (stat(text, &st) == 0 && S_ISREG(st.st_mode)) {
        *out = (uint64_t)st.st_size;
        return 0;
    }
    char* end = NULL;
    errno = 0;
    const unsigned long long v = strtoull(text, &end, 10);
    if (errno || end == text || *end != '\0' || text[0] == '-')
        return -1;
    *out = v;
    return 0;
}

static int parse_threads(const char* text, int* out, int* count)
{
    *count = 0;
    const char* p = text;
    while (*p) {
        char* end = NULL;
        const long v = strtol(p, &end, 10);
        if (end == p || v < 1 || v > most_threads || *count == 16)
            return -1;
        out[(*count)++] = (int)v;
        p = end;
        if (*p == ',')
            ++p;
        else if (*p)
            return -1;
    }
    return *count > 0 ? 0 : -1;
}

static void usage(void)
{
    fprintf(stderr, "usage: write_floor [--piece BYTES] [--threads N,N,...] [--by-file] DIR SIZE...\n"
                    "  SIZE: a byte count, or a file whose size is taken\n");
}

int main(int argc, char** argv)
{
    size_t piece = default_piece;
    int thread_counts[16] = {1, 2, 4};
    int counts = 3;
    int by_file = 0;
    int i = 1;
    for (; i < argc && strncmp(argv[i], "--", 2) == 0; ++i) {
        if (strcmp(argv[i], "--piece") == 0 && i + 1 < argc) {
            uint64_t v = 0;
            if (parse_size(argv[++i], &v) != 0 || v == 0 || v > (1u << 30)) {
                usage();
                return 2;
            }
            piece = (size_t)v;
        } else if (strcmp(argv[i], "--by-file") == 0) {
            by_file = 1;
        } else if (strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
            if (parse_threads(argv[++i], thread_counts, &counts) != 0) {
                usage();
                return 2;
            }
        } else {
            usage();
            return 2;
        }
    }
    if (argc - i < 2 || argc - i - 1 > most_files) {
        usage();
        return 2;
    }
    const char* dir = argv[i++];
    uint64_t sizes[most_files];
    int files = 0;
    uint64_t total = 0;
    for (; i < argc; ++i) {
        if (parse_size(argv[i], &sizes[files]) != 0) {
            fprintf(stderr, "write_floor: %s is neither a file nor a byte count\n", argv[i]);
            return 2;
        }
        total += sizes[files++];
    }
    /* Not zeros: a file system may treat pages of zeros in a way of its own. */
    unsigned char* pattern = malloc(piece);
    if (!pattern) {
        fprintf(stderr, "write_floor: out of memory\n");
        return 1;
    }
    for (size_t k = 0; k < piece; ++k)
        pattern[k] = (unsigned char)(k * 131u + 7u);

    for (int c = 0; c < counts; ++c) {
        const int threads = thread_counts[c];
        char paths[most_files][4096];
        for (int f = 0; f < files; ++f)
            snprintf(paths[f], sizeof paths[f], "%s/write_floor-%ld-%d-%d.tmp", dir, (long)getpid(), threads, f);
        struct rusage before, after;
        getrusage(RUSAGE_SELF, &before);
        const double start = seconds_now();
        int error = 0;
        if (by_file)
            error = write_by_file(paths, sizes, files, piece, threads, pattern);
        for (int f = 0; f < files && !error && !by_file; ++f)
            error = write_file(paths[f], sizes[f], piece, threads, pattern);
        const double wall = seconds_now() - start;
        getrusage(RUSAGE_SELF, &after);
        for (int f = 0; f < files; ++f)
            unlink(paths[f]);
        if (error) {
            fprintf(stderr, "write_floor: cannot write in %s: %s\n", dir, strerror(error));
            free(pattern);
            return 1;
        }
        printf("threads=%d files=%d bytes=%llu wall=%.4f user=%.4f sys=%.4f%s\n", threads, files,
               (unsigned long long)total, wall, cpu_seconds(&after.ru_utime) - cpu_seconds(&before.ru_utime),
               cpu_seconds(&after.ru_stime) - cpu_seconds(&before.ru_stime), by_file ? " by-file=1" : "");
        fflush(stdout);
    }
    free(pattern);
    return 0;
}
