#include "markup_guard.h"

#include <algorithm>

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

}  // namespace

MarkupGuard::Verdict MarkupGuard::feed(const char *bytes, size_t size)
{
  const char *const end = bytes + size;
  for (const char *p = bytes; p < end && verdict_ == Verdict::ok; ++p) {
    p = skip_inert(p, end);
    if (p == end)
      break;
    take(*p);
  }
  return verdict_;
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
    if (std::any_of(p, run_end, [](char c) { return c != '\r'; }))
      newlines_ = 0;
    break;
  case State::text:
    run_end = std::find(p, end, '<');
    break;
  case State::tag_name:
    run_end = std::find_if(p, end, ends_name);
    break;
  case State::attribute_name:
    run_end = std::find_if(p, end, ends_name);
    attribute_name_.append(p, run_end);
    break;
  case State::value:
    if (quote_) {
      run_end = std::find(p, end, quote_);
      if (is_id(attribute_name_))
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
  state_ = State::text;
  depth_ = 0;
  request_attributes_ = 0;
  namespaces_ = 0;
  ids_.clear();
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
  state_ = State::in_tag;
}

void MarkupGuard::close_start_tag(bool empty)
{
  if (!empty)
    ++depth_;
  // The root element closed: what follows belongs to the next request.
  state_ = depth_ == 0 ? State::header : State::text;
  newlines_ = 0;
}

void MarkupGuard::take(char c)
{
  switch (state_) {
  case State::header:
    if (c == '\n') {
      if (++newlines_ == 2)
        start_document();
    } else if (c != '\r') {
      newlines_ = 0;
    }
    break;
  case State::text:
    if (c == '<')
      state_ = State::tag_open;
    break;
  case State::tag_open:
    if (c == '/') {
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
    if (c == '>') {
      if (--depth_ <= 0) {
        depth_ = 0;
        state_ = State::header;
        newlines_ = 0;
      } else {
        state_ = State::text;
      }
    }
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
    } else if (is_id(attribute_name_)) {
      attribute_value_ += c;
    }
    break;
  }
  previous_ = c;
}
