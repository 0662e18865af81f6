// The input file list: every operand is searched in the file system and each
// match becomes one name, the operand's directory part followed by the name
// the search reports, so that the decode loop can open it from where the
// program runs.
#include "frontend/file_list.h"

#include "platform/error_text.h"
#include "platform/file_search.h"
#include "platform/path.h"
#include "text/console_text.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <new>
#include <utility>

namespace {

struct file_search_closer {
    void operator()(file_search* search) const { file_search_close(search); }
};
using file_search_ptr = std::unique_ptr<file_search, file_search_closer>;

// The length of the operand's directory part: everything up to and including
// its last directory separator. Each platform has its own separators ('/'
// here, '\\' and '/' on Windows); counting only one of them would turn
// "music/a*.ogg" into bare names that cannot be opened.
size_t directory_prefix_length(const char* operand)
{
    return static_cast<size_t>(path_file_part(operand) - operand);
}

// Both messages take the system's text for the last failed search, read
// before anything else can change the error code.
void print_not_found(const char* operand)
{
    const std::string text = error_text(platform_last_error());
    std::fprintf(stderr, " Could not find '%s': %s", console_name(operand).c_str(), text.c_str());
}

void print_search_failed(const char* operand, const std::string& text)
{
    std::fprintf(stderr, " Couldn't get more files for '%s': %s\n", console_name(operand).c_str(), text.c_str());
}

// Adds the matches of one operand to the list. Returns false when the operand
// failed: nothing matched, or the search broke off (its entries are then
// dropped again).
bool expand_operand(const char* operand, std::vector<std::string>* list)
{
    // "-" is standard input, never a name to search for.
    if (operand[0] == '-' && operand[1] == '\0') {
        list->push_back(operand);
        return true;
    }
    file_search* started = nullptr;
    const char* found = nullptr;
    if (file_search_first(operand, &started, &found) != 0) {
        print_not_found(operand);
        return false;
    }
    const file_search_ptr search(started);
    const size_t prefix_length = directory_prefix_length(operand);
    const size_t count_at_start = list->size();
    int more = 1;
    while (more == 1) {
        try {
            std::string name(operand, prefix_length);
            name += found;
            list->push_back(std::move(name));
        } catch (const std::bad_alloc&) {
            print_search_failed(operand, "Out of memory\n");
            more = -1;
            break;
        }
        more = file_search_next(search.get(), &found);
        if (more < 0)
            print_search_failed(operand, error_text(platform_last_error()));
    }
    if (more < 0) {
        list->resize(count_at_start);
        return false;
    }
    return true;
}

}  // namespace

std::vector<std::string> expand_file_list(char* const* operands, int count, bool shuffle, int* failed)
{
    std::vector<std::string> list;
    int failed_operands = 0;
    for (int i = 0; i < count; ++i)
        if (!expand_operand(operands[i], &list))
            ++failed_operands;
    if (shuffle) {
        std::srand(static_cast<unsigned>(std::time(nullptr)));
        shuffle_file_list(list, std::rand);
    }
    if (failed)
        *failed = failed_operands;
    return list;
}

void shuffle_file_list(std::vector<std::string>& list, int (*rand_source)())
{
    const size_t count = list.size();
    if (count < 1)
        return;
    // Each position in turn swaps with one drawn over the whole list, not only
    // over the positions still to come.
    for (size_t i = 0; i < count; ++i) {
        const size_t j = static_cast<size_t>(rand_source()) % count;
        std::swap(list[i], list[j]);
    }
}
