#include "request_framing.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <string>

#include "markup_guard.h"
#include "serve.h"

namespace {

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

// The request's HTTP header and what follows it. Line ends may be CR LF or
// LF alone, as the runtime takes both; blank lines before the request line
// are passed over as the runtime does.
struct Split {
    std::string_view header, body;
};
std::optional<Split> split(std::string_view bytes) {
    bytes = bytes.substr(std::min(bytes.size(), bytes.find_first_not_of("\r\n")));
    for (size_t line = 0; line < bytes.size();) {
        const size_t end = bytes.find('\n', line);
        if (end == std::string_view::npos) return std::nullopt;
        if (trimmed(bytes.substr(line, end - line)).empty()) return Split{bytes.substr(0, line), bytes.substr(end + 1)};
        line = end + 1;
    }
    return std::nullopt;
}

// The value of the header field `name`, if given.
std::optional<std::string_view> field(std::string_view header, std::string_view name) {
    for (size_t line = header.find('\n'); line != std::string_view::npos && line + 1 < header.size();) {
        const size_t end = std::min(header.size(), header.find('\n', line + 1));
        const std::string_view text = header.substr(line + 1, end - line - 1);
        const size_t colon = text.find(':');
        if (colon != std::string_view::npos && same_text(trimmed(text.substr(0, colon)), name))
            return trimmed(text.substr(colon + 1));
        line = end;
    }
    return std::nullopt;
}

bool chunked(std::string_view header) {
    const auto coding = field(header, "Transfer-Encoding");
    return coding && same_text(*coding, "chunked");
}

Frame whole(size_t length) { return {Frame::Kind::whole, length}; }
constexpr Frame kPartial{};
constexpr Frame kMalformed{Frame::Kind::malformed, 0};
constexpr Frame kTooLarge{Frame::Kind::too_large, 0};

// The line that starts `text`, without its line end; nullopt until its line
// feed has come. `next` is where the line after it starts.
std::optional<std::string_view> line_at(std::string_view text, size_t &next) {
    const size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    next = end + 1;
    return text.substr(0, end > 0 && text[end - 1] == '\r' ? end - 1 : end);
}

// The chunks of a body, to the blank line that ends the last one's trailer:
// the length of that walk, or partial until it has all come. A size that is
// no hexadecimal number, or data that does not end where its size says,
// is malformed: the runtime would read the rest of the connection for it.
Frame frame_chunks(std::string_view body) {
    size_t at = 0;
    for (;;) {
        size_t next = 0;
        const auto line = line_at(body.substr(at), next);
        if (!line) return kPartial;
        const std::string_view digits = trimmed(line->substr(0, line->find(';')));
        size_t size = 0;
        const auto [stop, error] = std::from_chars(digits.data(), digits.data() + digits.size(), size, 16);
        if (digits.empty() || error != std::errc() || stop != digits.data() + digits.size()) return kMalformed;
        if (size > kMaxRequestBytes) return kTooLarge;
        at += next;
        if (size == 0) {
            // The trailer's fields, to the blank line that ends it.
            for (;;) {
                const auto field_line = line_at(body.substr(at), next);
                if (!field_line) return kPartial;
                at += next;
                if (trimmed(*field_line).empty()) return whole(at);
            }
        }
        if (body.size() - at < size + 1) return kPartial;
        at += size;
        if (body[at] == '\r') {
            if (body.size() - at < 2) return kPartial;
            ++at;
        }
        if (body[at] != '\n') return kMalformed;
        ++at;
    }
}

Frame frame_length(std::string_view value, size_t body_start, size_t arrived) {
    size_t size = 0;
    const auto [stop, error] = std::from_chars(value.data(), value.data() + value.size(), size);
    if (value.empty() || error != std::errc() || stop != value.data() + value.size()) return kMalformed;
    if (body_start > kMaxRequestBytes || size > kMaxRequestBytes - body_start) return kTooLarge;
    return arrived >= size ? whole(body_start + size) : kPartial;
}

}  // namespace

RequestFramer::RequestFramer() = default;
RequestFramer::~RequestFramer() = default;

void RequestFramer::reset() {
    markup_.reset();
    fed_ = 0;
}

Frame RequestFramer::frame(std::string_view bytes, bool ended) {
    Frame found = kPartial;
    if (const auto parts = split(bytes)) {
        const size_t body_start = bytes.size() - parts->body.size();
        const std::string_view method = parts->header.substr(0, parts->header.find(' '));
        if (chunked(parts->header)) {
            found = frame_chunks(parts->body);
            if (found.kind == Frame::Kind::whole) found.length += body_start;
        } else if (const auto length = field(parts->header, "Content-Length")) {
            found = frame_length(*length, body_start, parts->body.size());
        } else if (same_text(method, "POST") || same_text(method, "PUT")) {
            found = frame_document(bytes, body_start);
        } else {
            found = whole(body_start);
        }
    }
    if (found.kind == Frame::Kind::whole && found.length > kMaxRequestBytes) return kTooLarge;
    if (found.kind != Frame::Kind::partial) return found;
    if (bytes.size() > kMaxRequestBytes) return kTooLarge;
    return ended ? whole(bytes.size()) : kPartial;
}

// The guard reads the HTTP header too, as the serving thread's does; only a
// '>' can close the root, so it is fed up to each one in turn.
Frame RequestFramer::frame_document(std::string_view bytes, size_t body_start) {
    if (!markup_) {
        markup_ = std::make_unique<MarkupGuard>();
        fed_ = 0;
    }
    while (fed_ < bytes.size()) {
        const size_t close = bytes.find('>', std::max(fed_, body_start));
        const size_t end = close == std::string_view::npos ? bytes.size() : close + 1;
        const MarkupGuard::Verdict verdict = markup_->feed(bytes.data() + fed_, end - fed_);
        fed_ = end;
        // A request the guard refuses ends there: the serving thread's guard
        // refuses it at the same byte.
        if (markup_->documents_ended() > 0 || verdict != MarkupGuard::Verdict::ok) return whole(fed_);
    }
    return kPartial;
}

bool request_expects_continue(std::string_view bytes) {
    const auto parts = split(bytes);
    if (!parts) return false;
    const std::string_view request_line = trimmed(parts->header.substr(0, parts->header.find('\n')));
    if (!request_line.ends_with(" HTTP/1.1")) return false;
    const auto expectation = field(parts->header, "Expect");
    return expectation && same_text(*expectation, "100-continue");
}
