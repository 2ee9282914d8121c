#pragma once
// Watches the bytes of a connection as they arrive, before the runtime parses
// them, and refuses markup whose parsing would cost far more than its size:
// the runtime keeps attributes, namespace declarations and ids in lists that it
// searches linearly, so a request full of them costs quadratic time, and two
// elements with one id break its id table. It also refuses an end tag that
// does not close the element open at that point: the parser compares no end
// tag with its start tag. Legal requests stay far below these
// limits (the largest, DAConvertScan over 32 channels with positions and ids,
// carries about a hundred attributes).

#include <cstddef>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

inline constexpr int kMaxAttributesPerElement = 32;
// Elements open at once, the envelope's own included. The parser bounds only
// the elements it reads into records; those it passes over (unknown ones,
// inside an operation) it skips to any depth.
inline constexpr int kMaxNestingDepth = 64;
inline constexpr int kMaxAttributesPerRequest = 1024;
inline constexpr int kMaxNamespacesPerRequest = 64;
// Enough of a header line to tell a chunked body.
inline constexpr size_t kHeaderLineKept = 64;

class MarkupGuard {
public:
  enum class Verdict { ok, too_many_attributes, too_many_request_attributes, too_many_namespaces, duplicate_id,
                       mismatched_end_tag, too_deep };

  // Takes the next bytes of the connection: HTTP headers, then the XML of one
  // request, then the next request's headers. The first refusal sticks.
  Verdict feed(const char *bytes, size_t size);

  // The namespace URI of the current request's root element, as its own start
  // tag declares it; empty until that tag has closed. A request refused before
  // the runtime has parsed its envelope is answered in the SOAP version this
  // names.
  const std::string &root_namespace() const { return root_namespace_; }

  // How many documents (one a request) have ended so far: their root
  // element closed. Comments, CDATA and processing instructions are read as
  // such, so an end tag inside them ends nothing.
  int documents_ended() const { return documents_ended_; }

private:
  // The framing of a chunked body, which the bytes of the document sit in.
  enum class Chunk { size, extension, data, data_end, trailer };
  enum class State { header, text, tag_open, bang, skip, end_tag, tag_name, in_tag, attribute_name, before_equals,
                     before_value, value };
  const char *scan(const char *p, const char *end);
  void take_framing(char c);
  const char *skip_inert(const char *p, const char *end);
  void take(char c);
  void start_document();
  void end_attribute();
  void close_start_tag(bool empty);
  void close_end_tag();
  void root_closed_if_done();
  bool keeps_value() const;

  State state_ = State::header;
  Verdict verdict_ = Verdict::ok;
  std::string header_line_;  // the start of the header line being read
  bool in_header_ = false;   // a header line has come since the last document
  bool chunked_header_ = false;
  bool in_chunks_ = false;   // the document's bytes come in chunks
  Chunk chunk_ = Chunk::size;
  size_t chunk_left_ = 0;    // data bytes left in the current chunk
  bool trailer_line_empty_ = true;
  std::string bang_;     // the characters after "<!" that tell a comment, CDATA or declaration
  std::string skip_to_;  // the text that ends a comment, CDATA, declaration or processing instruction
  size_t skip_matched_ = 0;
  char quote_ = 0;
  char previous_ = 0;    // for "/>"
  std::string name_;  // of the start or end tag being read
  std::string open_;  // names of the open elements, each followed by a space
  int depth_ = 0;     // how many those are
  int documents_ended_ = 0;
  int element_attributes_ = 0;
  int request_attributes_ = 0;
  int namespaces_ = 0;
  std::string attribute_name_;
  std::string attribute_value_;
  std::unordered_set<std::string> ids_;
  std::vector<std::pair<std::string, std::string>> root_declarations_;  // prefix, URI
  std::string root_namespace_;
};
