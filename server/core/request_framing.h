#pragma once
// What the listener tells about a request from its bytes alone, before any
// thread serves it.

#include <cstddef>
#include <memory>
#include <string_view>

class MarkupGuard;

// Where a connection's next request ends.
struct Frame {
    enum class Kind {
        partial,    // more is to come
        whole,      // the request is the first `length` bytes
        too_large,  // it measures more than kMaxRequestBytes, header included
        malformed,  // its Content-Length or its chunks cannot be read
    };
    Kind kind = Kind::partial;
    size_t length = 0;
};

// Frames a connection's next request as its bytes come: its HTTP header and
// the body that the header announces (Content-Length or chunks); a POST or
// PUT that announces neither ends where its document's root element closes,
// read as markup (an end tag inside a comment or CDATA ends nothing). Once
// the peer has sent all it will (`ended`), what came is the request.
class RequestFramer {
public:
    RequestFramer();
    ~RequestFramer();
    // `bytes` hold the request from its start: each call gets what the last
    // one got, and what has come since.
    Frame frame(std::string_view bytes, bool ended);
    // For the next request of the connection.
    void reset();

private:
    Frame frame_document(std::string_view bytes, size_t body_start);

    // Only for a body without a length: most requests announce one.
    std::unique_ptr<MarkupGuard> markup_;
    size_t fed_ = 0;  // of the bytes, what the markup guard has read
};

// Whether `bytes` hold an HTTP/1.1 request's whole header and it waits for
// leave to send its body ("Expect: 100-continue").
bool request_expects_continue(std::string_view bytes);
