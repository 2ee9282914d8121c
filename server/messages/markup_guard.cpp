#include "markup_guard.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <strings.h>

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool is_namespace_declaration(const std::string &name)
{
  return name == "xmlns" || name.rfind("xmlns:", 0) == 0;
}

// "id" in any namespace: SOAP 1.1 writes it bare, SOAP 1.2 qualified.
bool is_id(const std::string &name)
{
  return name == "id" || (name.size() > 3 && name.compare(name.size() - 3, 3, ":id") == 0);
}

// Only the line that names the field is copied to be lowered: this runs on
// every header line of every request.
bool is_chunked_encoding(const std::string &line)
{
  constexpr std::string_view name = "transfer-encoding:";
  if (line.size() < name.size() || strncasecmp(line.c_str(), name.data(), name.size()) != 0)
    return false;
  std::string value = line.substr(name.size());
  std::transform(value.begin(), value.end(), value.begin(), [](unsigned char c) { return std::tolower(c); });
  return value.find("chunked") != std::string::npos;
}

int hex_digit(char c)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Far beyond any request the server reads; keeps the size from overflowing.
constexpr size_t kLargestChunk = size_t{1} << 30;

}  // namespace

MarkupGuard::Verdict MarkupGuard::feed(const char *bytes, size_t size)
{
  const char *const end = bytes + size;
  for (const char *p = bytes; p < end && verdict_ == Verdict::ok;) {
    if (!in_chunks_) {
      p = scan(p, end);
    } else if (chunk_ != Chunk::data) {
      take_framing(*p++);
    } else {
      const char *data_end = p + std::min(chunk_left_, static_cast<size_t>(end - p));
      chunk_left_ -= static_cast<size_t>(data_end - p);
      if (chunk_left_ == 0)
        chunk_ = Chunk::data_end;
      scan(p, data_end);
      p = data_end;
    }
  }
  return verdict_;
}

// Takes document and header bytes up to `end`, or up to the start of a
// chunked body, whose framing feed() then takes apart; returns where it ended.
const char *MarkupGuard::scan(const char *p, const char *end)
{
  const bool framed = in_chunks_;
  for (; p < end && verdict_ == Verdict::ok; ++p) {
    p = skip_inert(p, end);
    if (p == end)
      break;
    take(*p);
    if (in_chunks_ != framed)
      return p + 1;
  }
  return p;
}

void MarkupGuard::take_framing(char c)
{
  switch (chunk_) {
  case Chunk::size:
    if (const int digit = hex_digit(c); digit >= 0) {
      chunk_left_ = std::min(chunk_left_ * 16 + static_cast<size_t>(digit), kLargestChunk);
    } else if (c != '\r' && c != '\n') {
      chunk_ = Chunk::extension;
    }
    [[fallthrough]];
  case Chunk::extension:
    // A size of 0 is the last chunk, followed by the trailer.
    if (c == '\n') {
      chunk_ = chunk_left_ == 0 ? Chunk::trailer : Chunk::data;
      trailer_line_empty_ = true;
    }
    break;
  case Chunk::data:
    break;
  case Chunk::data_end:
    if (c == '\n')
      chunk_ = Chunk::size;
    break;
  case Chunk::trailer:
    if (c == '\n') {
      if (trailer_line_empty_) {
        // The last chunk and its trailer: the next request's header follows.
        in_chunks_ = false;
        state_ = State::header;
        header_line_.clear();
      }
      trailer_line_empty_ = true;
    } else if (c != '\r') {
      trailer_line_empty_ = false;
    }
    break;
  }
}

// Most bytes change nothing but what is collected: text up to its '<', a
// quoted value up to its quote, a name up to what ends it, a header line up to
// its line feed. Such a run is passed over at once; returns where it ends.
const char *MarkupGuard::skip_inert(const char *p, const char *end)
{
  const auto ends_name = [](char c) { return c == '>' || c == '/' || c == '=' || is_space(c); };
  const char *run_end = p;
  switch (state_) {
  case State::header:
    run_end = std::find(p, end, '\n');
    header_line_.append(p, std::min(static_cast<size_t>(run_end - p), kHeaderLineKept - header_line_.size()));
    break;
  case State::text:
    run_end = std::find(p, end, '<');
    break;
  case State::tag_name:
    run_end = std::find_if(p, end, ends_name);
    name_.append(p, run_end);
    break;
  case State::end_tag:
    run_end = std::find_if(p, end, [](char c) { return c == '>' || is_space(c); });
    name_.append(p, run_end);
    break;
  case State::attribute_name:
    run_end = std::find_if(p, end, ends_name);
    attribute_name_.append(p, run_end);
    break;
  case State::value:
    if (quote_) {
      run_end = std::find(p, end, quote_);
      if (keeps_value())
        attribute_value_.append(p, run_end);
    }
    break;
  default:
    break;
  }
  return run_end;
}

void MarkupGuard::start_document()
{
  in_chunks_ = chunked_header_;
  chunked_header_ = false;
  in_header_ = false;
  chunk_ = Chunk::size;
  chunk_left_ = 0;
  state_ = State::text;
  open_.clear();
  depth_ = 0;
  request_attributes_ = 0;
  namespaces_ = 0;
  ids_.clear();
  root_declarations_.clear();
  root_namespace_.clear();
}

// Ids are compared across the request; the root's namespace declarations tell
// its namespace. No other value is kept.
bool MarkupGuard::keeps_value() const
{
  return is_id(attribute_name_) || (open_.empty() && is_namespace_declaration(attribute_name_));
}

void MarkupGuard::end_attribute()
{
  if (++element_attributes_ > kMaxAttributesPerElement)
    verdict_ = Verdict::too_many_attributes;
  else if (++request_attributes_ > kMaxAttributesPerRequest)
    verdict_ = Verdict::too_many_request_attributes;
  else if (is_namespace_declaration(attribute_name_) && ++namespaces_ > kMaxNamespacesPerRequest)
    verdict_ = Verdict::too_many_namespaces;
  else if (is_id(attribute_name_) && !ids_.insert(attribute_value_).second)
    verdict_ = Verdict::duplicate_id;
  else if (open_.empty() && is_namespace_declaration(attribute_name_))
    root_declarations_.emplace_back(attribute_name_.size() > 6 ? attribute_name_.substr(6) : std::string(),
                                    attribute_value_);
  state_ = State::in_tag;
}

void MarkupGuard::close_start_tag(bool empty)
{
  if (open_.empty()) {
    const size_t colon = name_.find(':');
    const std::string prefix = colon == std::string::npos ? std::string() : name_.substr(0, colon);
    for (const auto &[declared, uri] : root_declarations_)
      if (declared == prefix)
        root_namespace_ = uri;
    root_declarations_.clear();
  }
  if (!empty) {
    open_ += name_;
    open_ += ' ';
    if (++depth_ > kMaxNestingDepth) {
      verdict_ = Verdict::too_deep;
      return;
    }
  }
  root_closed_if_done();
}

void MarkupGuard::close_end_tag()
{
  const size_t separator = open_.empty() ? std::string::npos : open_.rfind(' ', open_.size() - 2);
  const size_t start = separator == std::string::npos ? 0 : separator + 1;
  if (open_.empty() || open_.compare(start, open_.size() - 1 - start, name_) != 0) {
    verdict_ = Verdict::mismatched_end_tag;
    return;
  }
  open_.erase(start);
  --depth_;
  root_closed_if_done();
}

// Once the root element has closed, what follows belongs to the next request,
// or to the framing of a chunked body, which ends it.
void MarkupGuard::root_closed_if_done()
{
  if (open_.empty())
    ++documents_ended_;
  state_ = open_.empty() && !in_chunks_ ? State::header : State::text;
}

void MarkupGuard::take(char c)
{
  switch (state_) {
  case State::header:
    // The blank line after the first line that is not blank ends the header:
    // white space between requests (a line end after a body) is no header.
    if (c == '\n') {
      const bool blank = std::all_of(header_line_.begin(), header_line_.end(), is_space);
      if (!blank) {
        in_header_ = true;
        chunked_header_ = chunked_header_ || is_chunked_encoding(header_line_);
      }
      header_line_.clear();
      if (blank && in_header_)
        start_document();
    } else if (header_line_.size() < kHeaderLineKept) {
      header_line_ += c;
    }
    break;
  case State::text:
    if (c == '<')
      state_ = State::tag_open;
    break;
  case State::tag_open:
    if (c == '/') {
      name_.clear();
      state_ = State::end_tag;
    } else if (c == '?') {
      skip_to_ = "?>";
      skip_matched_ = 0;
      state_ = State::skip;
    } else if (c == '!') {
      bang_.clear();
      state_ = State::bang;
    } else {
      element_attributes_ = 0;
      name_.assign(1, c);
      state_ = State::tag_name;
    }
    break;
  case State::bang: {
    // Comments and CDATA may hold '>' and '<': skip them to their own end.
    bang_ += c;
    const std::string comment = "--", cdata = "[CDATA[";
    if (bang_ == comment) {
      skip_to_ = "-->";
    } else if (bang_ == cdata) {
      skip_to_ = "]]>";
    } else if (comment.rfind(bang_, 0) == 0 || cdata.rfind(bang_, 0) == 0) {
      break;
    } else {
      skip_to_ = '>';
      if (c == '>') {
        state_ = State::text;
        break;
      }
    }
    skip_matched_ = 0;
    state_ = State::skip;
    break;
  }
  case State::skip:
    if (c == skip_to_[skip_matched_]) {
      if (++skip_matched_ == skip_to_.size())
        state_ = State::text;
    } else {
      skip_matched_ = c == skip_to_[0] ? 1 : 0;
    }
    break;
  case State::end_tag:
    if (c == '>')
      close_end_tag();
    else if (!is_space(c))
      name_ += c;  // after the space that ended the name: not a name of its own
    break;
  case State::tag_name:
  case State::in_tag:
    if (c == '>') {
      close_start_tag(previous_ == '/');
    } else if (is_space(c) || c == '/') {
      state_ = State::in_tag;
    } else if (state_ == State::in_tag) {
      attribute_name_.assign(1, c);
      attribute_value_.clear();
      state_ = State::attribute_name;
    }
    break;
  // The parser also takes a value without quotes, and a name without a value:
  // both count as attributes.
  case State::attribute_name:
    if (c == '=') {
      state_ = State::before_value;
    } else if (is_space(c)) {
      state_ = State::before_equals;
    } else if (c == '>' || c == '/') {
      end_attribute();
      take(c);
    } else {
      attribute_name_ += c;
    }
    break;
  case State::before_equals:
    if (c == '=') {
      state_ = State::before_value;
    } else if (!is_space(c)) {
      end_attribute();
      take(c);
    }
    break;
  case State::before_value:
    if (c == '"' || c == '\'') {
      quote_ = c;
      state_ = State::value;
    } else if (c == '>') {
      end_attribute();
      take(c);
    } else if (!is_space(c)) {
      quote_ = 0;
      state_ = State::value;
      take(c);
    }
    break;
  case State::value:
    if (quote_ ? c == quote_ : is_space(c) || c == '>' || c == '/') {
      end_attribute();
      if (!quote_)
        take(c);
    } else if (keeps_value()) {
      attribute_value_ += c;
    }
    break;
  }
  previous_ = c;
}
