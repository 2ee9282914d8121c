#pragma once
// What the listener tells about a request from its bytes alone, before any
// thread serves it.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class MarkupGuard;

// The longest header line taken, without its line end (continuation lines
// included): well within the runtime's own line buffer of 8 KiB, which it
// would refuse with a server fault.
inline constexpr size_t kMaxHeaderLineBytes = 4096;

// Why a request is refused before it is served.
enum class Refusal {
    too_large,              // it measures more than kMaxRequestBytes, header included
    unreadable_length,      // a Content-Length or chunk size that is no number, or chunk data longer than its size
    conflicting_lengths,    // Content-Length fields that differ
    unreadable_coding,      // a Transfer-Encoding that is no list of codings ending in chunked
    unknown_coding,         // a transfer coding other than chunked
    repeated_authorization, // more than one Authorization field
    header_line_too_long,   // a header line over kMaxHeaderLineBytes
};

// Where a connection's next request ends.
struct Frame {
    enum class Kind {
        partial,  // more is to come
        whole,    // the request is the first `length` bytes
        refused,  // for `refusal`
    };
    Kind kind = Kind::partial;
    size_t length = 0;
    Refusal refusal = Refusal::too_large;
};

// Frames a connection's next request as its bytes come: its HTTP header and
// the body that the header announces (Content-Length or chunks); a POST or
// PUT that announces neither ends where its document's root element closes,
// read as markup (an end tag inside a comment or CDATA ends nothing). Once
// the peer has sent all it will (`ended`), what came is the request. Each
// call goes on where the last one stopped, so that a byte costs the same
// however many came before it.
class RequestFramer {
public:
    RequestFramer();
    ~RequestFramer();
    RequestFramer(RequestFramer &&) noexcept;
    RequestFramer &operator=(RequestFramer &&) noexcept;
    // `bytes` hold the request from its start: each call gets what the last
    // one got, and what has come since.
    Frame frame(std::string_view bytes, bool ended);
    // For the next request of the connection.
    void reset();

    // The header has come whole, from an HTTP/1.1 client that waits for
    // leave to send its body ("Expect: 100-continue").
    bool expects_continue() const { return header_ended_ && http11_ && expect_continue_; }
    // A request framed whole in chunks: the same request with its body in
    // one piece and a Content-Length instead, as every request is read;
    // nullopt for any other. `bytes` are those last framed.
    std::optional<std::string> with_length(std::string_view bytes) const;
    // The bytes the framer has looked at for this request, counted each time
    // it looks: what framing it has cost.
    size_t looked_at() const { return looked_at_; }

private:
    enum class Body { undecided, none, length, chunks, document };

    // A walk through bytes line by line, which seeks each line's end only in
    // the bytes it has not yet looked at.
    struct Lines {
        size_t start = 0;   // where the next line starts
        size_t sought = 0;  // how far its end was sought
        // The next whole line, without its line end; nullopt until its line
        // feed has come. Adds the bytes it looked at to `looked_at`.
        std::optional<std::string_view> next(std::string_view bytes, size_t &looked_at);
    };

    // A walk through a chunked body to the blank line that ends its trailer.
    struct ChunkWalk {
        enum class Part { size, data, data_end, trailer, done };
        Lines at;
        Part part = Part::size;
        size_t left = 0;  // of the chunk's data
        // Goes on to the end of the body, or of what has come; the data is
        // added to `data` where one is given.
        Frame walk(std::string_view bytes, size_t &looked_at, std::string *data);
    };

    std::optional<Frame> read_header(std::string_view bytes);
    void take_field(std::string_view line, size_t start, size_t end);
    void take_codings(std::string_view value);
    std::optional<Frame> decide_body();
    Frame frame_document(std::string_view bytes);

    Lines lines_;
    size_t looked_at_ = 0;

    // The header, as its lines come.
    bool request_line_read_ = false;
    bool header_ended_ = false;
    size_t blank_line_ = 0;  // where the blank line that ends the header starts
    size_t body_start_ = 0;
    size_t field_length_ = 0;  // of the field being read, continuation lines included
    bool http11_ = false;
    bool post_or_put_ = false;
    bool expect_continue_ = false;
    int authorizations_ = 0;
    std::optional<std::string> content_length_;
    bool conflicting_lengths_ = false;
    bool transfer_encoding_ = false;
    std::vector<std::string> codings_;  // in lower case
    bool unreadable_coding_ = false;
    // The Content-Length and Transfer-Encoding lines, which an unchunked
    // request does without; the last of them may grow by continuation lines.
    std::vector<std::pair<size_t, size_t>> framing_lines_;
    bool last_field_frames_ = false;

    Body body_ = Body::undecided;
    size_t length_ = 0;  // the body's, by its Content-Length
    ChunkWalk chunks_;

    // Only for a body without a length: most requests announce one.
    std::unique_ptr<MarkupGuard> markup_;
    size_t fed_ = 0;  // of the bytes, what the markup guard has read
};
