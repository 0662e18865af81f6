// Expands the command line's operands, which may hold the wildcards ? and *
// in their last path component, into the list of input files.
#pragma once

#include <string>
#include <vector>

// The names the count operands expand to, in the order of the operands and,
// within one, of the directory search; with shuffle set, put into random
// order. When failed is given, it receives the number of operands that
// matched nothing or could not be searched (each is reported on standard
// error).
std::vector<std::string> expand_file_list(char* const* operands, int count, bool shuffle,
                                          int* failed = nullptr);

// The shuffle step on its own, with the random source passed in: each
// position in turn is exchanged with the one at rand_source() mod count.
void shuffle_file_list(std::vector<std::string>& list, int (*rand_source)());
