// Directory search for the input file list: the matches of a pattern whose
// last path component may hold the wildcards ? and *, one after another.
// Start with file_search_first, go on with file_search_next, end with
// file_search_close; on a failure platform_last_error() tells why. A
// wildcard never finds a folder (nor "." and ".."), since a folder is never
// an input; a name without wildcards is found whatever it names.
#pragma once

// One search in progress; its contents belong to the system's binding.
struct file_search;

// Starts a search for pattern. On success returns 0 and sets *search and
// *name (the first match's final path component, as the file system spells
// it). Returns -1 when nothing matches or the pattern cannot be searched;
// *search is then left unset.
int file_search_first(const char* pattern, file_search** search, const char** name);

// The next match: returns 1 and sets *name; 0 at the normal end of the
// matches; -1 when the search failed. A name stays valid until the next call
// on the same search.
int file_search_next(file_search* search, const char** name);

// Ends the search and releases it. Accepts a null search.
void file_search_close(file_search* search);

// The system's code for the last failed call of this thread. Read it straight
// after the failing call: other calls may change it.
int platform_last_error();
