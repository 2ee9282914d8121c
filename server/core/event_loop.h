#pragma once
// The one event loop that reads every connection until its request is whole.

// Starts the loop's thread, once however often it is called.
void start_loop();
