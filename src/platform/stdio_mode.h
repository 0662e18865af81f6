// Standard-stream settings the program needs from the system.
#pragma once

#include <cstdint>

// Switches standard output to binary (untranslated) mode; a no-op where
// streams have no text mode.
void stdout_set_binary();

// Switches standard input to binary mode, likewise.
void stdin_set_binary();

// True when err, the errno of a refused write to standard output, says that
// its reader has gone (a closed pipe): nothing more can be written there.
bool stdout_reader_gone(int err);

// True when standard input is a terminal or console window: audio is never
// typed in.
bool stdin_is_terminal();

// Makes a write to a closed pipe, or beyond the system's file size limit,
// fail with an error instead of ending the process, so that the program can
// report it.
void stdout_ignore_broken_pipe();

// True when standard output is a terminal or console window, where binary
// audio is never what the user meant. A file, a pipe or the null device is
// not one.
bool stdout_is_terminal();

// True when standard output is a regular file whose bytes can be written
// again in place: it can seek and does not append every write at its end
// (as ">>" makes it). *position is then where the next byte will go (after
// what the C library holds for it). A pipe, a device or a terminal is never one.
bool stdout_is_rewritable_file(uint64_t* position);
