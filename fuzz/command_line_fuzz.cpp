// Fuzz target: the command line through the program's own option parser
// and file list. The input is the argument vector, its words separated by
// NUL bytes; the file list is expanded in a scratch folder of a few files
// (Ogg names, a hidden file, a folder), so that wildcards match something.
// Every run must end with settings in their ranges and a list of names the
// decoder can be handed.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "frontend/file_list.h"
#include "frontend/options.h"

namespace {

// Words of an argument vector at most; longer inputs are cut.
constexpr size_t max_words = 64;

void fail(const char* what)
{
    std::fprintf(stderr, "command line fuzz: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char pattern[] = "/tmp/quillo-argv-fuzz-XXXXXX";
    const char* dir = mkdtemp(pattern);
    if (!dir || chdir(dir) != 0)
        return 0;
    for (const char* name : {"a.ogg", "b.ogg", "song one.ogg", ".hidden.ogg", "x.wav"}) {
        if (FILE* f = std::fopen(name, "wb"))
            std::fclose(f);
    }
    mkdir("folder.ogg", 0700);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> words = {"quillo"};
    std::string word;
    for (size_t i = 0; i < size && words.size() < max_words; ++i) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(data[i]);
        }
    }
    if (!word.empty() && words.size() < max_words)
        words.push_back(word);
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());

    decode_options options;
    int first_operand = argc;
    const parse_result parsed = parse_options(argc, argv.data(), &options, &first_operand);
    if (parsed != parse_result::run)
        return 0;
    if (first_operand < 1 || first_operand > argc)
        fail("operands start outside the argument vector");
    if (options.format_code < 1 || options.format_code > 5)
        fail("format code out of range");
    if (options.play_audio && options.format_code != 2)
        fail("playing in a format other than 16-bit");
    if (options.jobs < 1 || options.jobs > max_jobs)
        fail("job count out of range");
    if (options.priority_class < 0 || options.priority_class > 2)
        fail("priority class out of range");
    if (options.shuffle_files && !options.play_audio)
        fail("shuffling without playing");

    int unmatched = 0;
    const std::vector<std::string> list =
        expand_file_list(argv.data() + first_operand, argc - first_operand, options.shuffle_files, &unmatched);
    if (unmatched < 0 || unmatched > argc - first_operand)
        fail("more unmatched operands than operands");
    for (const std::string& name : list)
        if (name.empty())
            fail("an empty name in the file list");
    return 0;
}
