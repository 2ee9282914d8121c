#pragma once
// What the listener tells about a request from its bytes alone, before any
// thread serves it.

#include <string_view>

// Whether `bytes` (from the start of a connection's next request) hold the
// whole request: its HTTP header and the body that the header announces
// (Content-Length or chunks); a POST that announces neither is whole at the
// end of its envelope. `ended` tells that the peer has sent all it will.
// Malformed framing counts as whole, for the serve loop to refuse.
bool request_is_whole(std::string_view bytes, bool ended);

// Whether a whole request asks for an operation that may run for hours
// (ADSampleMulti, ADScanMulti). A body that cannot be read here (encoded)
// counts as one.
bool request_runs_long(std::string_view bytes);

// Whether `bytes` hold an HTTP/1.1 request's whole header and it waits for
// leave to send its body ("Expect: 100-continue").
bool request_expects_continue(std::string_view bytes);
