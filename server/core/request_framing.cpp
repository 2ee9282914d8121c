/*
 * Finds where one HTTP request ends while its bytes are still arriving, and can rewrite a chunked
 * request to carry a length. frame reads the header line by line, decides once how the body ends,
 * and then follows a length, chunks or the markup itself. Its state holds offsets, so each call
 * must pass the request from its first byte, with the earlier bytes unchanged and new ones behind
 * them; work resumes where it stopped. with_length needs those same bytes after the chunks are
 * done. reset must come before the next request.
 */
#include "request_framing.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string>

#include "markup_guard.h"
#include "serve.h"

namespace {

// The casts matter: tolower is undefined for a negative char, which a byte above 127 can be.
bool same_text(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// Takes off one carriage return at most; others stay part of the line.
std::string_view without_carriage_return(std::string_view line) {
    return !line.empty() && line.back() == '\r' ? line.substr(0, line.size() - 1) : line;
}

// A token of HTTP: what a transfer coding's name must be.
bool is_token(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    });
}

Frame whole(size_t length) { return {Frame::Kind::whole, length}; }
Frame refused(Refusal why) { return {Frame::Kind::refused, 0, why}; }
constexpr Frame kPartial{};

}  // namespace

// start is where the current line begins and sought how far its line feed has been looked for, so
// no byte is searched twice. After "ab" sought is 2; once "ab\r\n" is there the search goes on
// from 2, returns "ab" and sets both to 4.
std::optional<std::string_view> RequestFramer::Lines::next(std::string_view bytes, size_t &looked_at) {
    const size_t from = std::max(start, sought);
    const size_t end = bytes.find('\n', from);
    if (end == std::string_view::npos) {
        looked_at += bytes.size() - from;
        sought = bytes.size();
        return std::nullopt;
    }
    looked_at += end + 1 - from;
    const std::string_view line = bytes.substr(start, end - start);
    start = sought = end + 1;
    return without_carriage_return(line);
}

// A size that is no hexadecimal number, or data that does not end where its
// size says, is unreadable: the runtime would read the rest of the
// connection for it.
Frame RequestFramer::ChunkWalk::walk(std::string_view bytes, size_t &looked_at, std::string *data) {
    // Each turn finishes one part and goes on to the next; a partial return keeps part, left and
    // position for the next call. "5\r\nhello\r\n0\r\n\r\n" moves the position to 3, 8, 10, 13 and
    // 15, where the walk is done.
    for (;;) {
        switch (part) {
        case Part::size: {
            const auto line = at.next(bytes, looked_at);
            if (!line) return kPartial;
            // An extension after the semicolon is dropped: "1a; x=y" gives 26.
            const std::string_view digits = trimmed(line->substr(0, line->find(';')));
            const auto [stop, error] = std::from_chars(digits.data(), digits.data() + digits.size(), left, 16);
            // The number must use up all the text, so "5g" and "0x5" are refused, as is a value
            // too big for left.
            if (digits.empty() || error != std::errc() || stop != digits.data() + digits.size())
                return refused(Refusal::unreadable_length);
            // Bounds this chunk alone; frame checks the total.
            if (left > kMaxRequestBytes) return refused(Refusal::too_large);
            part = left == 0 ? Part::trailer : Part::data;
            break;
        }
        case Part::data: {
            const size_t taken = std::min(left, bytes.size() - at.start);
            // Null while framing; with_length passes a string to collect the data.
            if (data) data->append(bytes.substr(at.start, taken));
            looked_at += taken;
            at.start = at.sought = at.start + taken;
            left -= taken;
            if (left > 0) return kPartial;
            part = Part::data_end;
            break;
        }
        case Part::data_end: {
            const std::string_view end = bytes.substr(at.start, 2);
            // A lone carriage return may still get its line feed with the next bytes, so it is not
            // refused yet.
            if (end.empty() || end == "\r") return kPartial;
            const size_t size = end.front() == '\r' ? 2 : 1;
            if (end[size - 1] != '\n') return refused(Refusal::unreadable_length);
            looked_at += size;
            at.start = at.sought = at.start + size;
            part = Part::size;
            break;
        }
        case Part::trailer: {
            // The trailer's fields, to the blank line that ends it.
            const auto line = at.next(bytes, looked_at);
            if (!line) return kPartial;
            if (trimmed(*line).empty()) part = Part::done;
            break;
        }
        case Part::done:
            return whole(at.start);
        }
    }
}

// These four are defined here, where markup_guard.h is included, because destroying the guard that
// markup_ owns needs its complete type.
RequestFramer::RequestFramer() = default;
RequestFramer::~RequestFramer() = default;
RequestFramer::RequestFramer(RequestFramer &&) noexcept = default;
RequestFramer &RequestFramer::operator=(RequestFramer &&) noexcept = default;

// Offsets, counts and the markup guard all start afresh, so the next bytes passed to frame must
// begin with a new request.
void RequestFramer::reset() { *this = RequestFramer(); }

Frame RequestFramer::frame(std::string_view bytes, bool ended) {
    Frame found = kPartial;
    if (!header_ended_) {
        // An empty result means only that nothing was refused; header_ended_ tells whether the
        // header is complete.
        if (const auto refusal = read_header(bytes)) return *refusal;
    }
    if (header_ended_ && body_ == Body::undecided) {
        if (const auto refusal = decide_body()) return *refusal;
    }
    switch (body_) {
    case Body::undecided:
        break;
    case Body::none:
        found = whole(body_start_);
        break;
    case Body::length:
        // With the body at 40 and a length of 10, 49 bytes are partial and 50 are whole.
        // decide_body has bounded the sum, so it cannot overflow.
        if (bytes.size() - body_start_ >= length_) found = whole(body_start_ + length_);
        break;
    case Body::chunks:
        found = chunks_.walk(bytes, looked_at_, nullptr);
        break;
    case Body::document:
        found = frame_document(bytes);
        break;
    }
    // A whole request may be shorter than bytes; the limit applies to its own length, not to what
    // follows it.
    if (found.kind == Frame::Kind::whole && found.length > kMaxRequestBytes) return refused(Refusal::too_large);
    if (found.kind != Frame::Kind::partial) return found;
    if (bytes.size() > kMaxRequestBytes) return refused(Refusal::too_large);
    // When no more bytes will come, an unfinished request is handed on as whole with what has
    // arrived.
    return ended ? whole(bytes.size()) : kPartial;
}

// Line ends may be CR LF or LF alone, as the runtime takes both; blank lines
// before the request line are passed over as the runtime does, and a line
// that starts with white space continues the field before it.
std::optional<Frame> RequestFramer::read_header(std::string_view bytes) {
    // Blank lines are passed over until the request line begins; once its
    // end is being sought, that search goes on where it stopped.
    if (!request_line_read_ && lines_.sought == lines_.start) {
        // If only line ends have come, the search finds nothing and the minimum moves the start to
        // the end of the bytes.
        const size_t first = std::min(bytes.size(), bytes.find_first_not_of("\r\n", lines_.start));
        looked_at_ += first - lines_.start;
        lines_.start = lines_.sought = first;
    }
    while (const auto line = lines_.next(bytes, looked_at_)) {
        const size_t start = static_cast<size_t>(line->data() - bytes.data());
        // Tested before the blank line: a later line of nothing but spaces continues a field and
        // does not end the header.
        const bool continued = request_line_read_ && !line->empty() && (line->front() == ' ' || line->front() == '\t');
        if (request_line_read_ && !continued && trimmed(*line).empty()) {
            // For "GET / HTTP/1.1\r\n\r\n" the blank line starts at 16 and the body at 18.
            // with_length inserts its field between the last field and that blank line.
            header_ended_ = true;
            blank_line_ = start;
            body_start_ = lines_.start;
            return std::nullopt;
        }
        // Continuation lines add to their field's length, so a field folded over many lines meets
        // the same limit as one long line.
        field_length_ = continued ? field_length_ + line->size() : line->size();
        if (field_length_ > kMaxHeaderLineBytes) return refused(Refusal::header_line_too_long);
        if (!request_line_read_) {
            request_line_read_ = true;
            const std::string_view method = line->substr(0, line->find(' '));
            post_or_put_ = same_text(method, "POST") || same_text(method, "PUT");
            http11_ = trimmed(*line).ends_with(" HTTP/1.1");
        } else if (continued) {
            // Widens the range that with_length leaves out, so that no continuation stays behind
            // without its field.
            if (last_field_frames_) framing_lines_.back().second = lines_.start;
        } else {
            take_field(*line, start, lines_.start);
        }
    }
    // A line that has not ended may already be longer than any taken.
    if (without_carriage_return(bytes.substr(lines_.start)).size() > kMaxHeaderLineBytes)
        return refused(Refusal::header_line_too_long);
    return std::nullopt;
}

void RequestFramer::take_field(std::string_view line, size_t start, size_t end) {
    // Cleared before the colon is looked for, so that a continuation of any other line cannot
    // widen the last framing field's range.
    last_field_frames_ = false;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    const std::string_view name = trimmed(line.substr(0, colon));
    const std::string_view value = trimmed(line.substr(colon + 1));
    if (same_text(name, "Content-Length")) {
        // Equal repeats pass. The comparison is by text, so "5" and "05" conflict.
        if (content_length_ && *content_length_ != value) conflicting_lengths_ = true;
        if (!content_length_) content_length_ = std::string(value);
    } else if (same_text(name, "Transfer-Encoding")) {
        take_codings(value);
    } else {
        if (same_text(name, "Authorization")) ++authorizations_;
        if (same_text(name, "Expect") && same_text(value, "100-continue")) expect_continue_ = true;
        return;
    }
    framing_lines_.emplace_back(start, end);
    last_field_frames_ = true;
}

// A comma-separated list of codings, each a token with parameters after a
// semicolon; empty items are passed over, but not an empty list.
void RequestFramer::take_codings(std::string_view value) {
    // Codings of repeated fields join one list in the order they came.
    transfer_encoding_ = true;
    bool any = false;
    while (!value.empty()) {
        // Without a comma the rest of the value is the last item. "gzip;q=1, Chunked" gives "gzip"
        // and "chunked".
        const size_t comma = std::min(value.size(), value.find(','));
        const std::string_view item = trimmed(value.substr(0, comma));
        value.remove_prefix(std::min(value.size(), comma + 1));
        if (item.empty()) continue;
        any = true;
        const std::string_view name = trimmed(item.substr(0, item.find(';')));
        if (!is_token(name)) unreadable_coding_ = true;
        std::string lower(name);
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        codings_.push_back(std::move(lower));
    }
    if (!any) unreadable_coding_ = true;
}

// Framing that two readers could read two ways is refused, and so are
// fields the runtime would read one way of several.
std::optional<Frame> RequestFramer::decide_body() {
    if (authorizations_ > 1) return refused(Refusal::repeated_authorization);
    if (conflicting_lengths_) return refused(Refusal::conflicting_lengths);
    // Comes before the length: if both fields are present the chunks decide, and with_length
    // leaves out both.
    if (transfer_encoding_) {
        const auto chunked = std::count(codings_.begin(), codings_.end(), "chunked");
        // "chunked" must come once and last: "chunked, gzip" is unreadable, while "gzip, chunked"
        // is well formed but goes on to be refused as unknown.
        if (unreadable_coding_ || chunked > 1 || (chunked == 1 && codings_.back() != "chunked"))
            return refused(Refusal::unreadable_coding);
        if (chunked == 0 || codings_.size() > 1) return refused(Refusal::unknown_coding);
        body_ = Body::chunks;
        chunks_.at.start = chunks_.at.sought = body_start_;
    } else if (content_length_) {
        const std::string &value = *content_length_;
        const auto [stop, error] = std::from_chars(value.data(), value.data() + value.size(), length_);
        // Only decimal digits pass: a sign, a list such as "5, 5" or a number too big for length_
        // is refused.
        if (value.empty() || error != std::errc() || stop != value.data() + value.size())
            return refused(Refusal::unreadable_length);
        // The first test keeps the subtraction from wrapping, and subtracting avoids a sum that
        // could overflow.
        if (body_start_ > kMaxRequestBytes || length_ > kMaxRequestBytes - body_start_)
            return refused(Refusal::too_large);
        body_ = Body::length;
    } else {
        // With neither field, a POST or PUT ends where its markup does, and any other method at
        // its blank line.
        body_ = post_or_put_ ? Body::document : Body::none;
    }
    return std::nullopt;
}

// The guard reads the HTTP header too, as the serving thread's does; only a
// '>' can close the root, so it is fed up to each one in turn.
Frame RequestFramer::frame_document(std::string_view bytes) {
    if (!markup_) {
        markup_ = std::make_unique<MarkupGuard>();
        fed_ = 0;
    }
    while (fed_ < bytes.size()) {
        // A '>' in the header is no stopping point, so the first feed runs from byte 0 to the
        // first '>' of the body. Stopping at each one leaves the bytes behind the root's end unfed
        // and out of the length.
        const size_t close = bytes.find('>', std::max(fed_, body_start_));
        const size_t end = close == std::string_view::npos ? bytes.size() : close + 1;
        const MarkupGuard::Verdict verdict = markup_->feed(bytes.data() + fed_, end - fed_);
        looked_at_ += end - fed_;
        fed_ = end;
        // A request the guard refuses ends there: the serving thread's guard
        // refuses it at the same byte.
        if (markup_->documents_ended() > 0 || verdict != MarkupGuard::Verdict::ok) return whole(fed_);
    }
    return kPartial;
}

std::optional<std::string> RequestFramer::with_length(std::string_view bytes) const {
    // Chunks must have been walked to their end; any other request needs no rewriting and gives
    // nothing.
    if (body_ != Body::chunks || chunks_.part != ChunkWalk::Part::done) return std::nullopt;
    ChunkWalk again;
    again.at.start = again.at.sought = body_start_;
    std::string body;
    size_t looked_at = 0;
    // A second walk over the same bytes collects the data; its own position and counter leave the
    // framer unchanged. Chunk sizes, extensions and trailer fields are not copied.
    again.walk(bytes, looked_at, &body);
    std::string request;
    size_t from = 0;
    // The ranges lie in the order of the header, so copying the gaps between them keeps the other
    // lines as they came.
    for (const auto &[start, end] : framing_lines_) {
        request.append(bytes.substr(from, start - from));
        from = end;
    }
    request.append(bytes.substr(from, blank_line_ - from));
    // Chunks of 5 and 3 bytes give "Content-Length: 8".
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    request.append(bytes.substr(blank_line_, body_start_ - blank_line_));
    return request + body;
}
