#pragma once

// Registers one alarm per file of the alarm directory and starts its watcher;
// a file that is no valid alarm, or finds the table full, is refused with its
// own log line. 0 when the directory was read to its end (also when it cannot
// be entered or holds no valid file); 1 when memory was short.
int load_default_alarms(const char *directory);
