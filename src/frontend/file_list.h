// Expands the command line's operands, which may hold the wildcards ? and *
// in their last path component, into the list of input files.
#pragma once

// Returns a new array of *count + 1 entries: the names, each allocated on its
// own, then a null entry. On entry *count is the number of operands; on
// return it is the number of names. With shuffle set the list is put into
// random order. When failed is given, it receives the number of operands that
// matched nothing or could not be searched.
char** expand_file_list(char** operands, int* count, int shuffle, int* failed = nullptr);

// The shuffle step on its own, with the random source passed in: each
// position in turn is exchanged with the one at rand_source() mod count.
void shuffle_file_list(char** list, int count, int (*rand_source)());
