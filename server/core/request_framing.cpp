#include "request_framing.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <string>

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

// The body of a chunked request decoded, or nullopt until its last chunk and
// trailer have arrived. A chunk size that is no number ends the walk: the
// serve loop refuses it.
std::optional<std::string> dechunked(std::string_view body, bool &malformed) {
    std::string data;
    for (;;) {
        const size_t end = body.find('\n');
        if (end == std::string_view::npos) return std::nullopt;
        const std::string_view line = trimmed(body.substr(0, std::min(end, body.find(';'))));
        size_t size = 0;
        const auto [stop, error] = std::from_chars(line.data(), line.data() + line.size(), size, 16);
        if (error != std::errc() || stop != line.data() + line.size()) {
            malformed = true;
            return data;
        }
        body.remove_prefix(end + 1);
        if (size == 0) {
            // The trailer's fields, to the blank line that ends it.
            for (size_t field_end = body.find('\n'); field_end != std::string_view::npos;
                 field_end = body.find('\n')) {
                if (trimmed(body.substr(0, field_end)).empty()) return data;
                body.remove_prefix(field_end + 1);
            }
            return std::nullopt;
        }
        if (body.size() < size) return std::nullopt;
        data.append(body.substr(0, size));
        body.remove_prefix(size);
        const size_t next = body.find('\n');
        if (next == std::string_view::npos) return std::nullopt;
        body.remove_prefix(next + 1);
    }
}

bool is_name_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' || c == ':';
}

// The local name of the element whose start tag begins at `at` ('<').
std::string_view local_name(std::string_view text, size_t at) {
    size_t end = at + 1;
    while (end < text.size() && is_name_char(text[end])) ++end;
    std::string_view name = text.substr(at + 1, end - at - 1);
    const size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Whether the body holds the end tag of the envelope.
bool envelope_ended(std::string_view body) {
    for (size_t at = body.find("</"); at != std::string_view::npos; at = body.find("</", at + 2)) {
        size_t end = at + 2;
        while (end < body.size() && is_name_char(body[end])) ++end;
        std::string_view name = body.substr(at + 1, end - at - 1);
        name = name.substr(name.rfind(':') == std::string_view::npos ? 0 : name.rfind(':') + 1);
        while (end < body.size() && std::isspace(static_cast<unsigned char>(body[end]))) ++end;
        if (same_text(name, "Envelope") && end < body.size() && body[end] == '>') return true;
    }
    return false;
}

// The first element inside the envelope's Body: the operation.
std::string_view operation(std::string_view body) {
    bool in_body = false;
    for (size_t at = body.find('<'); at != std::string_view::npos; at = body.find('<', at + 1)) {
        if (at + 1 >= body.size() || body[at + 1] == '/' || body[at + 1] == '?' || body[at + 1] == '!') continue;
        const std::string_view name = local_name(body, at);
        if (in_body) return name;
        in_body = same_text(name, "Body");
    }
    return {};
}

}  // namespace

bool request_is_whole(std::string_view bytes, bool ended) {
    if (ended) return true;
    const auto parts = split(bytes);
    if (!parts) return false;
    if (chunked(parts->header)) {
        bool malformed = false;
        return dechunked(parts->body, malformed).has_value() || malformed;
    }
    if (const auto length = field(parts->header, "Content-Length")) {
        size_t size = 0;
        const auto [stop, error] = std::from_chars(length->data(), length->data() + length->size(), size);
        return error != std::errc() || stop != length->data() + length->size() || parts->body.size() >= size;
    }
    const std::string_view method = parts->header.substr(0, parts->header.find(' '));
    if (!same_text(method, "POST") && !same_text(method, "PUT")) return true;
    return envelope_ended(parts->body);
}

bool request_runs_long(std::string_view bytes) {
    const auto parts = split(bytes);
    if (!parts) return false;
    if (const auto coding = field(parts->header, "Content-Encoding"); coding && !same_text(*coding, "identity"))
        return true;
    std::string decoded;
    std::string_view body = parts->body;
    if (chunked(parts->header)) {
        bool malformed = false;
        decoded = dechunked(body, malformed).value_or(std::string());
        body = decoded;
    }
    const std::string_view name = operation(body);
    return same_text(name, "ADSampleMulti") || same_text(name, "ADScanMulti");
}

bool request_expects_continue(std::string_view bytes) {
    const auto parts = split(bytes);
    if (!parts) return false;
    const std::string_view request_line = trimmed(parts->header.substr(0, parts->header.find('\n')));
    if (!request_line.ends_with(" HTTP/1.1")) return false;
    const auto expectation = field(parts->header, "Expect");
    return expectation && same_text(*expectation, "100-continue");
}
