// Requests to stop that come from outside the program: Ctrl-C, a terminal or
// console that goes away, a kill. The handlers only note the request; the
// decode looks at it between blocks and settles its output, and the program
// then ends as the request would have ended it. A second request ends the
// process at once, for a program that is stuck (a pipe nobody reads).
#pragma once

// Starts watching: SIGINT, SIGTERM and SIGHUP on POSIX systems; Ctrl-C,
// Ctrl-Break, a closed console, log-off and shut-down on Windows. A signal
// that was ignored when the program started stays ignored, as nohup and a
// shell's background jobs expect. Returns 0, or -1 when the system refused.
int interrupt_watch();

// True once a request has come. Safe from any thread.
bool interrupt_requested();

// Ends the process as the request would have ended it without the watch, once
// the output is settled: on POSIX systems by the signal itself, so that a
// shell reports 128 + its number and a script stops; on Windows with
// STATUS_CONTROL_C_EXIT (0xC000013A), what Ctrl-C gives any console program.
// Standard streams are flushed first. Returns only where the system did not
// end the process, with the status to exit with.
int interrupt_end();
