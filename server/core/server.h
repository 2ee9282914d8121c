#pragma once

#include "threads.h"

// Handles of the two listener threads, kept for the life of the program.
extern thread_handle http_listener_handle;
extern thread_handle https_listener_handle;

// Opens the driver library and starts the listeners of the ports above 0.
// 0 when started; 1 or the failure of a thread start otherwise. The console
// calls it again after a failed start; nothing is undone in between.
int server_start();
