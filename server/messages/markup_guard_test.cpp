/*
 * Builds HTTP requests as plain strings, feeds them to a MarkupGuard and checks the verdict it
 * ends with or the root namespace it reports. Small builders supply the header, the envelope, runs
 * of attributes and the chunked form, so a case states only what is odd about it. Each table case
 * is fed whole and in pieces of one and seven bytes, because the guard carries its state from call
 * to call. Requests joined in one string stand for one connection, which shows what the guard
 * clears between them.
 */
#include "markup_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

using Verdict = MarkupGuard::Verdict;

// Ends with the blank line that moves the guard from header lines to markup. No transfer encoding
// is named, so a document put after it is read as plain bytes.
const std::string kHeader = "POST /zelm/soap/test HTTP/1.1\r\nHost: x\r\nContent-Type: text/xml\r\n\r\n";

// The envelope takes part in the counts: its two xmlns attributes use two of the 64 namespace
// declarations and two of the 1024 attributes a request may have. The version in the XML
// declaration counts for nothing, since the guard skips processing instructions.
std::string document(const std::string &body)
{
  return "<?xml version=\"1.0\"?><E:Envelope xmlns:E=\"urn:e\" xmlns:ns1=\"urn:zelm\"><E:Body>" + body +
         "</E:Body></E:Envelope>";
}

// Each attribute brings its own leading space, so the text can follow an element name directly:
// prefix x, count 2 and first 11 give x11 and x12.
std::string attributes(const std::string &prefix, int count, int first = 0)
{
  std::string text;
  for (int i = first; i < first + count; ++i)
    text += " " + prefix + std::to_string(i) + "=\"v\"";
  return text;
}

// The case for the request limit asks for 1024 / 10 = 102 elements of 11 attributes. That makes
// 1122, over the request's limit, while each element stays below its own limit of 32.
std::string elements_with_attributes(int elements, int each)
{
  std::string text;
  for (int i = 0; i < elements; ++i)
    text += "<a" + attributes("x", each, i * each) + "/>";
  return text;
}

// A request whose document comes in chunks of `size` bytes, the last one
// shorter, with a chunk extension on the first.
std::string chunked(const std::string &document, size_t size)
{
  // The capital in Chunked matters: the guard has to find the word whatever its case.
  std::string text = "POST /zelm/soap/test HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: Chunked\r\n\r\n";
  for (size_t at = 0; at < document.size(); at += size) {
    const std::string data = document.substr(at, size);
    // A 64-bit size takes at most 16 hex digits; with 11 characters of extension, the line end and
    // the terminating zero that makes 30 bytes, so the line is not cut short.
    char line[32];
    snprintf(line, sizeof line, "%zX%s\r\n", data.size(), at == 0 ? ";name=value" : "");
    text += line + data + "\r\n";
  }
  // Size 0 ends the body. The trailer line holds a mismatched end tag, which would be refused if
  // trailers were read as markup, and the blank line after it lets another request follow.
  return text + "0\r\nX-Trailer: <a></b>\r\n\r\n";
}

// Returns the first refusal, or ok once the bytes run out. `piece` must not be 0, or `at` would
// never move.
Verdict judge(const std::string &bytes, size_t piece)
{
  MarkupGuard guard;
  Verdict verdict = Verdict::ok;
  for (size_t at = 0; at < bytes.size() && verdict == Verdict::ok; at += piece)
    verdict = guard.feed(bytes.data() + at, std::min(piece, bytes.size() - at));
  return verdict;
}

// The exact verdict counts, not just a refusal: when an attribute ends, the guard checks the
// element's limit first, then the request's, then namespaces, then ids, and reports the first one
// broken.
TEST(MarkupGuard, CountsWhatTheParserWouldKeep)
{
  const struct {
    const char *name;
    std::string bytes;
    Verdict verdict;
  } cases[] = {
      {"a legal request", kHeader + document("<ns1:Ping" + attributes("a", 3) + "/>"), Verdict::ok},
      {"attributes per element at the limit",
       kHeader + document("<ns1:Ping" + attributes("a", kMaxAttributesPerElement) + "/>"), Verdict::ok},
      {"one attribute more", kHeader + document("<ns1:Ping" + attributes("a", kMaxAttributesPerElement + 1) + "/>"),
       Verdict::too_many_attributes},
      {"attributes spread over elements", kHeader + document(elements_with_attributes(kMaxAttributesPerRequest / 10, 11)),
       Verdict::too_many_request_attributes},
      {"namespace declarations", kHeader + document(elements_with_attributes(0, 0) + [] {
         std::string text;
         // The envelope has already declared two namespaces, so the 63rd element here brings the
         // 65th declaration and passes the limit of 64.
         for (int i = 0; i < kMaxNamespacesPerRequest; ++i)
           text += "<a xmlns:p" + std::to_string(i) + "=\"urn:" + std::to_string(i) + "\"/>";
         return text;
       }()),
       Verdict::too_many_namespaces},
      {"values without quotes", kHeader + document("<ns1:Ping" + [] {
         std::string text;
         // Runs to 33 attributes, one over the limit. The last has no space after it, so the
         // bracket that closes the tag must also end the value and count it.
         for (int i = 0; i <= kMaxAttributesPerElement; ++i)
           text += " a" + std::to_string(i) + "=1";
         return text;
       }() + ">"),
       Verdict::too_many_attributes},
      {"names without values", kHeader + document("<ns1:Ping" + [] {
         std::string text;
         // A name proves to have no value only when the character after the space is not an equals
         // sign. The guard then counts it and takes that character again, as the start of the next
         // name.
         for (int i = 0; i <= kMaxAttributesPerElement; ++i)
           text += " a" + std::to_string(i);
         return text;
       }() + "/>"),
       Verdict::too_many_attributes},
      {"ids without quotes", kHeader + document("<a id=_1/><b id=_1>2</b>"), Verdict::duplicate_id},
      {"two elements with one id", kHeader + document("<a id=\"_1\">1</a><b id='_1'>2</b>"), Verdict::duplicate_id},
      {"ids of SOAP 1.2 qualified", kHeader + document("<a enc:id=\"_1\"/><b enc:id=\"_1\"/>"), Verdict::duplicate_id},
      {"ids differ", kHeader + document("<a id=\"_1\"/><b id=\"_2\"/><c href=\"#_1\"/>"), Verdict::ok},
      {"the same id in two pipelined requests", kHeader + document("<a id=\"_1\"/>") + kHeader + document("<a id=\"_1\"/>"),
       Verdict::ok},
      {"markup inside comments and CDATA is text",
       kHeader + document("<!-- -> </E:Envelope> <a" + attributes("c", 40) + "> --><![CDATA[ ]> <a" + attributes("d", 40) +
                          "> ]]>"),
       Verdict::ok},
      {"a comment does not hide what follows it",
       kHeader + document("<!-- x --><ns1:Ping" + attributes("a", kMaxAttributesPerElement + 1) + "/>"),
       Verdict::too_many_attributes},
      {"header lines are not markup",
       "POST / HTTP/1.1\r\nHost: x\r\nX-Odd: <a" + attributes("h", kMaxAttributesPerElement + 1) + ">\r\n\r\n" +
           document("<ns1:Ping/>"),
       Verdict::ok},
      {"an empty element without attributes ends the request with its root",
       kHeader + document("<ns1:Ping/><a id=\"_1\"/>") + kHeader + document("<a id=\"_1\"/>"), Verdict::ok},
      {"end tag of another element", kHeader + document("<ns1:Ping></ns1:Pong>"), Verdict::mismatched_end_tag},
      {"end tag with another prefix", kHeader + document("<ns1:Ping></z:Ping>"), Verdict::mismatched_end_tag},
      {"end tag longer than its start tag", kHeader + document("<ns1:Ping></ns1:Ping2>"), Verdict::mismatched_end_tag},
      {"end tag of no open element", kHeader + document("<a/></a>"), Verdict::mismatched_end_tag},
      {"end tag with a second word", kHeader + document("<a></a b>"), Verdict::mismatched_end_tag},
      {"nested elements of similar names, space before '>'",
       kHeader + document("<a><ab x=\"1\"><a></a ></ab></a><b/>"), Verdict::ok},
      {"blank lines between requests, then a header line with markup",
       kHeader + document("<ns1:Ping/>") + " \t\r\n\r\n\n" + "POST / HTTP/1.1\r\nX-Odd: <a></b>\r\n\r\n" +
           document("<ns1:Ping/>"),
       Verdict::ok},
      {"chunked request split inside names", chunked(document("<ns1:Ping><item>1</item></ns1:Ping>"), 5), Verdict::ok},
      {"chunked request with a mismatched end tag", chunked(document("<ns1:Ping></ns1:Pong>"), 7),
       Verdict::mismatched_end_tag},
      {"chunked request, then a plain one", chunked(document("<ns1:Ping/>"), 9) + kHeader + document("<a></a>"),
       Verdict::ok},
      {"chunked request, then a plain one with a mismatched end tag",
       chunked(document("<ns1:Ping/>"), 9) + kHeader + document("<a></b>"), Verdict::mismatched_end_tag},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The verdict does not depend on how the bytes arrive.
    for (size_t piece : {size_t{1}, size_t{7}, c.bytes.size()})
      EXPECT_EQ(judge(c.bytes, piece), c.verdict) << "in pieces of " << piece;
  }
}

// Once it holds a refusal, feed() looks at no further byte, so the legal second request gets the
// verdict of the first.
TEST(MarkupGuard, RefusalSticks)
{
  MarkupGuard guard;
  const std::string body = kHeader + document("<a id=\"_7\"/><b id=\"_7\"/>");
  EXPECT_EQ(guard.feed(body.data(), body.size()), Verdict::duplicate_id);
  const std::string next = kHeader + document("<ns1:Ping/>");
  EXPECT_EQ(guard.feed(next.data(), next.size()), Verdict::duplicate_id);
}

}  // namespace

namespace {

// The later of two declarations of a prefix wins. The name is cleared when the next request's
// header ends, so a second request whose root has not arrived reports an empty one.
TEST(MarkupGuard, TellsTheNamespaceOfEachRequestsRoot)
{
  const std::string body = "<E:Body><ns1:Ping/></E:Body>";
  const struct {
    const char *name;
    std::string bytes;
    std::string root_namespace;
  } cases[] = {
      {"prefixed root", kHeader + document("<ns1:Ping/>"), "urn:e"},
      {"default namespace", kHeader + "<Envelope xmlns='urn:d' xmlns:E=\"urn:e\"><E:Body/></Envelope>", "urn:d"},
      {"prefix declared twice", kHeader + "<E:Envelope xmlns:E=\"urn:a\" xmlns:E=\"urn:e\">" + body + "</E:Envelope>",
       "urn:e"},
      {"prefix not declared on the root", kHeader + "<E:Envelope xmlns:F=\"urn:f\">" + body + "</E:Envelope>", ""},
      {"root still open", kHeader + "<E:Envelope xmlns:E=\"urn:e\"", ""},
      {"second request", kHeader + document("<ns1:Ping/>") + kHeader + "<F:Envelope xmlns:F=\"urn:f\">", "urn:f"},
      {"second request's root not yet read", kHeader + document("<ns1:Ping/>") + kHeader, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t piece : {size_t{1}, size_t{7}, c.bytes.size()}) {
      MarkupGuard guard;
      // Unlike judge(), this feeds every byte and ignores the verdict, as only the namespace is
      // compared.
      for (size_t at = 0; at < c.bytes.size(); at += piece)
        guard.feed(c.bytes.data() + at, std::min(piece, c.bytes.size() - at));
      EXPECT_EQ(guard.root_namespace(), c.root_namespace) << "in pieces of " << piece;
    }
  }
}

}  // namespace
