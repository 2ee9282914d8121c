#pragma once

// Registers one alarm per file of the alarm directory and starts its watcher.
// 0 when the directory was read to its end (also when it cannot be entered or
// holds no valid file); 1 when the alarm table was full or memory short.
int load_default_alarms(const char *directory);
