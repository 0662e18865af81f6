// Error texts that the user has to see even when standard error is not being
// read: a message box with a warning icon where the system has one, standard
// error where it has none.
#pragma once

// Shows text under caption and returns once the user has dismissed it (at
// once where there is no box).
void message_box_warning(const char* text, const char* caption);
