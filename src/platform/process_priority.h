// The priority of the whole process while it plays: 0 normal, 1 high,
// 2 realtime, mapped onto what the system offers.
#pragma once

// Sets every thread of the process to the class. Returns true when it was set;
// false when the system refused (the priority is then left as it was) or the
// class is none of the three (nothing is changed).
bool process_priority_set(int priority_class);
