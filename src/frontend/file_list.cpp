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
#include <cstring>
#include <ctime>

namespace {

struct name_node {
    char* name;       // the entry, allocated on its own; outlives the node
    name_node* next;  // the entry found after this one, or null
};

// The entries in order of discovery while the operands are searched.
struct name_list {
    name_node* head = nullptr;  // first entry, or null
    name_node* tail = nullptr;  // last entry, or null
    int count = 0;              // number of entries
};

bool name_list_append(name_list* list, char* name)
{
    name_node* node = static_cast<name_node*>(std::malloc(sizeof(name_node)));
    if (!node)
        return false;
    node->name = name;
    node->next = nullptr;
    if (list->tail)
        list->tail->next = node;
    else
        list->head = node;
    list->tail = node;
    ++list->count;
    return true;
}

// Removes, names included, every entry after mark (all of them when mark is
// null), leaving count_at_mark entries.
void name_list_cut(name_list* list, name_node* mark, int count_at_mark)
{
    name_node* node = mark ? mark->next : list->head;
    while (node) {
        name_node* next = node->next;
        std::free(node->name);
        std::free(node);
        node = next;
    }
    if (mark)
        mark->next = nullptr;
    else
        list->head = nullptr;
    list->tail = mark;
    list->count = count_at_mark;
}

// The length of the operand's directory part: everything up to and including
// its last directory separator. Each platform has its own separators ('/'
// here, '\\' and '/' on Windows); counting only one of them would turn
// "music/a*.ogg" into bare names that cannot be opened.
size_t directory_prefix_length(const char* operand)
{
    size_t length = 0;
    for (size_t i = 0; operand[i]; ++i)
        if (path_is_separator(operand[i]))
            length = i + 1;
    return length;
}

char* entry_name(const char* operand, size_t prefix_length, const char* found)
{
    size_t found_length = std::strlen(found);
    char* name = static_cast<char*>(std::malloc(prefix_length + found_length + 1));
    if (!name)
        return nullptr;
    std::memcpy(name, operand, prefix_length);
    std::memcpy(name + prefix_length, found, found_length + 1);
    return name;
}

// Both messages take the system's text for the last failed search, read
// before anything else can change the error code. Short of memory for the
// text, the line break alone stands in for it.
void print_not_found(const char* operand)
{
    char* text = error_text_new(platform_last_error());
    std::fprintf(stderr, " Could not find '%s': %s", console_name(operand).c_str(), text ? text : "\n");
    error_text_free(text);
}

void print_search_failed(const char* operand)
{
    char* text = error_text_new(platform_last_error());
    std::fprintf(stderr, " Couldn't get more files for '%s': %s\n", console_name(operand).c_str(),
                 text ? text : "\n");
    error_text_free(text);
}

// Adds the matches of one operand to the list. Returns false when the operand
// failed: nothing matched, or the search broke off (its entries are then
// dropped again).
bool expand_operand(const char* operand, name_list* list)
{
    file_search* search = nullptr;
    const char* found = nullptr;
    if (file_search_first(operand, &search, &found) != 0) {
        print_not_found(operand);
        return false;
    }
    const size_t prefix_length = directory_prefix_length(operand);
    name_node* mark = list->tail;
    const int count_at_mark = list->count;
    int more = 1;
    while (more == 1) {
        char* name = entry_name(operand, prefix_length, found);
        if (!name || !name_list_append(list, name)) {
            std::free(name);
            std::fprintf(stderr, " Couldn't get more files for '%s': %s\n", console_name(operand).c_str(),
                         "Out of memory\n");
            more = -1;
            break;
        }
        more = file_search_next(search, &found);
        if (more < 0)
            print_search_failed(operand);
    }
    file_search_close(search);
    if (more < 0) {
        name_list_cut(list, mark, count_at_mark);
        return false;
    }
    return true;
}

}  // namespace

char** expand_file_list(char** operands, int* count, int shuffle, int* failed)
{
    name_list list;
    int failed_operands = 0;
    for (int i = 0; i < *count; ++i)
        if (!expand_operand(operands[i], &list))
            ++failed_operands;

    // The names move into the result; only the nodes go.
    char** result = static_cast<char**>(std::calloc(static_cast<size_t>(list.count) + 1, sizeof(char*)));
    int entries = 0;
    for (name_node* node = list.head; node;) {
        name_node* next = node->next;
        if (result)
            result[entries++] = node->name;
        else
            std::free(node->name);
        std::free(node);
        node = next;
    }
    if (!result) {
        // Without memory for the array the run has nothing to decode.
        std::fprintf(stderr, " Out of memory for the file list\n");
        static char* empty_list[1] = {nullptr};
        result = empty_list;
    }

    if (shuffle) {
        std::srand(static_cast<unsigned>(std::time(nullptr)));
        shuffle_file_list(result, entries, std::rand);
    }
    *count = entries;
    if (failed)
        *failed = failed_operands;
    return result;
}

void shuffle_file_list(char** list, int count, int (*rand_source)())
{
    if (count < 1)
        return;
    // Each position in turn swaps with one drawn over the whole list, not only
    // over the positions still to come.
    for (int i = 0; i < count; ++i) {
        int j = rand_source() % count;
        char* kept = list[i];
        list[i] = list[j];
        list[j] = kept;
    }
}
