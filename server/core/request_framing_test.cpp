/*
 * Feeds hand-built requests to RequestFramer and checks where each one ends, why it is refused, or
 * that more bytes are awaited. Helpers build the bytes and turn a Frame into one string, so that a
 * table row compares lengths, refusals and partial frames alike. The table tests give each request
 * to a fresh framer in one call, while two others hand growing prefixes to one framer, to check
 * that it resumes correctly and at a cost in line with the size. The last two tests read what a
 * framer still knows after frame(): the unchunked request and the wait for leave.
 */
#include "request_framing.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace {

// Each line in `fields` must bring its own line end, because the "\r\n" added after them is the
// blank line that ends the header. With empty `fields` the request announces no length at all, and
// the framer has to find the end in the markup.
std::string post(const std::string &fields, const std::string &body) {
    return "POST /zelm/soap/test HTTP/1.1\r\nHost: 127.0.0.1\r\n" + fields + "\r\n" + body;
}

// The length is counted from `body` itself, so cutting or adding bytes afterwards makes a request
// that is short of its length or followed by something else.
std::string with_length(const std::string &body) {
    return post("Content-Length: " + std::to_string(body.size()) + "\r\n", body);
}

// The root's end tag is the very last thing here, so one byte less leaves the document open. The
// XML declaration, the self-closed header entry and the comment are there for the markup reading
// to get past before that.
std::string envelope(const std::string &operation) {
    return "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
           "<SOAP-ENV:Header><ns1:ADSampleMulti/></SOAP-ENV:Header>"
           "<SOAP-ENV:Body>\n <!-- c --><ns1:" + operation + "><channel>0</channel></ns1:" + operation +
           "></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// The names must differ from each other, from "partial" and from any decimal number, since
// framed() returns all of these through one string. Note that unreadable_length reads "malformed"
// in the tables.
std::string refusal_name(Refusal refusal) {
    switch (refusal) {
    case Refusal::too_large:
        return "too large";
    case Refusal::unreadable_length:
        return "malformed";
    case Refusal::conflicting_lengths:
        return "conflicting lengths";
    case Refusal::unreadable_coding:
        return "unreadable coding";
    case Refusal::unknown_coding:
        return "unknown coding";
    case Refusal::repeated_authorization:
        return "repeated authorization";
    case Refusal::header_line_too_long:
        return "header line too long";
    }
    // Reached only by a value outside the enumeration: the switch names each enumerator and has no
    // default, which lets a compiler warn when one is added.
    return "?";
}

// A whole request's length, or the kind of frame that is not whole.
std::string framed(const std::string &bytes, bool ended = false) {
    // A new framer for each call, so no state passes from one table row to the next, and the bytes
    // arrive all at once.
    RequestFramer framer;
    const Frame frame = framer.frame(bytes, ended);
    switch (frame.kind) {
    case Frame::Kind::whole:
        return std::to_string(frame.length);
    case Frame::Kind::refused:
        return refusal_name(frame.refusal);
    case Frame::Kind::partial:
        break;
    }
    return "partial";
}

std::string length_of(const std::string &bytes) { return std::to_string(bytes.size()); }

// A request line and short header lines, `size` bytes in all, without the
// blank line that would end them.
std::string header_lines(size_t size) {
    // This line takes 31 bytes and each further line two, so the loop stops at the first odd total
    // that reaches `size`: 60000 gives 60001. Every line is far below the line limit, which leaves
    // the total size as the only thing that can be refused.
    std::string lines = "POST /zelm/soap/test HTTP/1.1\r\n";
    while (lines.size() < size) lines += "a\n";
    return lines;
}

// A chunk size in the form a chunked body carries it: hexadecimal without a prefix, so 255 gives
// "ff".
std::string hex(size_t size) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%zx", size);
    return digits;
}

TEST(RequestFraming, AWholeRequestIsItsHeaderAndTheBodyItAnnounces) {
    const std::string body = envelope("Ping");
    // The chunk size "a" is ten in hexadecimal, matching the ten bytes taken. The bytes stop after
    // the last chunk's size line, before the blank line that ends the trailer, so rows add either
    // that line or a trailer field, and the bare string is the partial case.
    const std::string chunked = post("Transfer-Encoding: chunked\r\n", "a\r\n" + body.substr(0, 10) + "\r\n0\r\n");
    const std::string no_length = post("", body);
    const std::string get = "GET /zelm?wsdl HTTP/1.1\r\nHost: x\r\n\r\n";
    // `framed` holds a decimal length or a name from refusal_name(). For "line feeds alone" the
    // lines take 16, 18 and 1 bytes and the body 2, hence 37. A size is refused as soon as it is
    // announced: Content-Length 65500 with its 73 bytes of header makes 65573, which is too large
    // although no body has come. In the chunk of size 3, "def" stands where the line end is due,
    // so it is malformed.
    const struct {
        const char *name;
        std::string bytes;
        bool ended;
        std::string framed;
    } cases[] = {
        {"nothing yet", "", false, "partial"},
        {"header without its end", "POST / HTTP/1.1\r\nContent-Length: 0\r\n", false, "partial"},
        {"length met", with_length(body), false, length_of(with_length(body))},
        {"length not met", with_length(body).substr(0, with_length(body).size() - 1), false, "partial"},
        {"what follows the length is not the request's", with_length(body) + "POST", false,
         length_of(with_length(body))},
        {"line feeds alone", "POST / HTTP/1.1\nContent-Length: 2\n\nab", false, "37"},
        {"blank lines before the request line", "\r\n\r\n" + with_length(body), false,
         std::to_string(4 + with_length(body).size())},
        {"length that is no number", post("Content-Length: 12x\r\n", ""), false, "malformed"},
        {"negative length", post("Content-Length: -1\r\n", ""), false, "malformed"},
        {"chunks to the last and its trailer", chunked + "\r\n", false, length_of(chunked + "\r\n")},
        {"a trailer field", chunked + "X-a: b\r\n\r\n", false, length_of(chunked + "X-a: b\r\n\r\n")},
        {"last chunk without its trailer's end", chunked, false, "partial"},
        {"chunk not all arrived", post("Transfer-Encoding: chunked\r\n", "ff\r\nabc"), false, "partial"},
        {"chunk size that is no number", post("Transfer-Encoding: chunked\r\n", "zz\r\n"), false, "malformed"},
        {"chunk size -1", post("Transfer-Encoding: chunked\r\n", "-1\r\nabc\r\n"), false, "malformed"},
        {"chunk data longer than its size", post("Transfer-Encoding: chunked\r\n", "3\r\nabcdef\r\n0\r\n\r\n"),
         false, "malformed"},
        {"no length: the envelope's end", no_length, false, length_of(no_length)},
        {"no length: what follows the envelope is not the request's", no_length + "\r\nPOST", false,
         length_of(no_length)},
        {"no length: envelope not ended", no_length.substr(0, no_length.size() - 1), false, "partial"},
        {"no length: the end tag inside a comment",
         post("", "<SOAP-ENV:Envelope><SOAP-ENV:Body><!-- </SOAP-ENV:Envelope> -->"), false, "partial"},
        {"no length: the end tag inside CDATA",
         post("", "<SOAP-ENV:Envelope><SOAP-ENV:Body><a><![CDATA[</SOAP-ENV:Envelope>]]>"), false, "partial"},
        {"no length: an inner element named Envelope",
         post("", "<SOAP-ENV:Envelope><SOAP-ENV:Body><x:Envelope xmlns:x=\"urn:x\"></x:Envelope>"), false,
         "partial"},
        {"no length: the peer has ended", post("", "<a"), true, length_of(post("", "<a"))},
        {"a request without a body", get + "GET", false, length_of(get)},
        {"over the limit before the header ends", header_lines(70000), false, "too large"},
        {"a length over the limit", post("Content-Length: 65537\r\n", ""), false, "too large"},
        {"header and body over the limit", post("Content-Length: 65500\r\n", ""), false, "too large"},
        {"chunks over the limit", post("Transfer-Encoding: chunked\r\n", "ffff\r\n" + std::string(65535, 'a')),
         false, "too large"},
        {"no length, over the limit", post("", "<a>" + std::string(70000, ' ')), false, "too large"},
    };
    for (const auto &c : cases) EXPECT_EQ(framed(c.bytes, c.ended), c.framed) << c.name;
}

// Framing and refusals are decided by the fields as parsed: by their names in
// any case, their values trimmed, and lines folded into the field before.
TEST(RequestFraming, AmbiguousFramingAndFieldsAreRefused) {
    const std::string body = envelope("Ping");
    // A complete chunked body, its trailer ended. The same bytes are accepted after ", Chunked",
    // so a refusal in the other rows comes from the header fields and not from the body.
    const std::string chunks = "a\r\n" + body.substr(0, 10) + "\r\n0\r\n\r\n";
    // That prefix is 15 bytes, so the value has 4081 and the line exactly 4096. One more "a" makes
    // 4097, which is refused.
    const std::string long_value(kMaxHeaderLineBytes - 15, 'a');  // "Authorization: " and it fill a line
    // Lengths are compared after trimming, so "4" and " 4 " agree while 3 and 4 conflict. Codings
    // from several fields count as one list: "gzip, chunked" is well formed but holds an unknown
    // coding, whereas "chunked, gzip" is unreadable because chunked must come last and once. The
    // line limit applies before the line feed has come, and a continuation line counts towards the
    // field it extends.
    const struct {
        const char *name;
        std::string bytes;
        std::string framed;
    } cases[] = {
        {"two Content-Length fields that differ", post("Content-Length: 3\r\ncontent-length: 4\r\n", "abcd"),
         "conflicting lengths"},
        {"the same Content-Length twice", post("Content-Length: 4\r\nContent-Length:  4 \r\n", "abcd"),
         length_of(post("Content-Length: 4\r\nContent-Length:  4 \r\n", "abcd"))},
        {"a coding other than chunked before it", post("Transfer-Encoding: gzip, chunked\r\n", chunks),
         "unknown coding"},
        {"codings over two fields", post("Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", chunks),
         "unknown coding"},
        {"a coding other than chunked alone", post("Transfer-Encoding: identity\r\n", chunks), "unknown coding"},
        {"chunked, in any case, with empty items", post("Transfer-Encoding: , Chunked\r\n", chunks),
         length_of(post("Transfer-Encoding: , Chunked\r\n", chunks))},
        {"chunked not last", post("Transfer-Encoding: chunked, gzip\r\n", chunks), "unreadable coding"},
        {"chunked twice", post("Transfer-Encoding: chunked, chunked\r\n", chunks), "unreadable coding"},
        {"no coding at all", post("Transfer-Encoding: ,\r\n", chunks), "unreadable coding"},
        {"a coding that is no token", post("Transfer-Encoding: gz/ip, chunked\r\n", chunks), "unreadable coding"},
        {"two Authorization fields", post("Authorization: Basic YTpi\r\nauthorization: Basic YTpj\r\n", ""),
         "repeated authorization"},
        {"a field named like Authorization", post("Authorization: Basic YTpi\r\nX-Authorization: x\r\n"
                                                 "Content-Length: 0\r\n", ""),
         length_of(post("Authorization: Basic YTpi\r\nX-Authorization: x\r\nContent-Length: 0\r\n", ""))},
        {"the longest line taken", post("Authorization: " + long_value + "\r\nContent-Length: 0\r\n", ""),
         length_of(post("Authorization: " + long_value + "\r\nContent-Length: 0\r\n", ""))},
        {"a line longer", post("Authorization: " + long_value + "a\r\n", ""), "header line too long"},
        {"a line longer, not yet ended", "POST / HTTP/1.1\r\nAuthorization: " + long_value + "a", "header line too long"},
        {"a line longer by a continuation line", post("Authorization: " + long_value + "\r\n a\r\n", ""),
         "header line too long"},
        {"a request line longer", "POST /" + std::string(kMaxHeaderLineBytes, 'a') + " HTTP/1.1\r\n",
         "header line too long"},
    };
    // `ended` stays false for every row, so a refusal has to come from the bytes at hand, without
    // the peer having finished.
    for (const auto &c : cases) EXPECT_EQ(framed(c.bytes), c.framed) << c.name;
}

// Each call goes on where the last stopped: a byte that comes late costs
// what it costs early, however long the header or the chunks before it.
TEST(RequestFraming, ALateByteCostsWhatAnEarlyOneCosts) {
    // Each chunk takes six bytes for one byte of data, and no chunk of size 0 follows, so every
    // prefix stays partial. At about 60000 bytes the request also stays below the size limit.
    std::string small_chunks = post("Transfer-Encoding: chunked\r\n", "");
    while (small_chunks.size() < 60000) small_chunks += "1\r\na\r\n";
    // A single size line whose extension never meets a line feed: the search for the line's end
    // must go on from where it stopped. The header line limit does not apply to it, or the
    // prefixes would be refused.
    const std::string long_extension = post("Transfer-Encoding: chunked\r\n", "1;" + std::string(60000, 'x'));
    const std::string no_length = post("", "<a>" + std::string(60000, ' '));
    // Two blank lines, then 4002 bytes of a request line that never ends, which is still under the
    // 4096 allowed.
    const std::string long_request_line = "\r\n\r\nPOST /" + std::string(kMaxHeaderLineBytes - 100, 'a');
    for (const std::string &bytes : {header_lines(60000), small_chunks, long_extension, no_length, long_request_line}) {
        RequestFramer framer;
        // The prefixes grow by two bytes, each holding all the earlier ones, as frame() requires.
        // Reading each from its start would look at about 900 million bytes for a request of
        // 60000.
        for (size_t arrived = 2; arrived <= bytes.size(); arrived += 2)
            ASSERT_EQ(framer.frame(std::string_view(bytes).substr(0, arrived), false).kind, Frame::Kind::partial);
        // The bound is linear in the size, with room for each byte to be looked at twice.
        EXPECT_LE(framer.looked_at(), 2 * bytes.size()) << bytes.substr(0, 80);
    }
}

TEST(RequestFraming, AWholeRequestIsFramedHoweverItsBytesArrive) {
    const std::string body = envelope("Ping");
    // Between them these end by markup, by length, by chunks and at the header's end. The chunked
    // one mixes an extension, a bare line feed after the data and a trailer field, and the last
    // one mixes both kinds of line end.
    const std::string requests[] = {
        post("", body),
        with_length(body),
        post("Transfer-Encoding: chunked\r\n", "5;x=y\r\n" + body.substr(0, 5) + "\n" +
                                                   hex(body.size() - 5) + "\r\n" + body.substr(5) +
                                                   "\r\n0\r\nX-a: b\r\n\r\n"),
        "\r\nGET /zelm?wsdl HTTP/1.1\nHost: x\n\n",
    };
    for (const std::string &request : requests) {
        RequestFramer framer;
        // Stops one byte short of the whole request, so that every proper prefix must be partial.
        // An end reported too early fails here, with the count of bytes that caused it.
        for (size_t arrived = 1; arrived < request.size(); ++arrived)
            ASSERT_EQ(framer.frame(std::string_view(request).substr(0, arrived), false).kind, Frame::Kind::partial)
                << arrived << " of " << request;
        // The final byte arrives together with the start of another request, whose four bytes must
        // not be counted in the length.
        EXPECT_EQ(framer.frame(request + "POST", false).length, request.size()) << request;
    }
}

// The runtime reads every body as one piece with its length: a chunked one
// is handed to it so.
TEST(RequestFraming, ARequestInChunksIsGivenItsBodyInOnePiece) {
    const std::string body = envelope("Ping");
    // Content-Length 3 contradicts the chunks, which decide the framing. Both framing lines must
    // go from the result while Host and X-After around them stay in order. The trailer field is
    // dropped, and the new length counts the data of both chunks.
    const std::string chunked =
        "POST /zelm/soap/test HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n"
        "X-After: 1\r\n\r\n5\r\n" + body.substr(0, 5) + "\r\n" + hex(body.size() - 5) + "\r\n" +
        body.substr(5) + "\r\n0\r\nX-Trailer: 1\r\n\r\n";
    RequestFramer framer;
    // The framing must come first: with_length() works from what the framer learned of these same
    // bytes.
    ASSERT_EQ(framer.frame(chunked, false).length, chunked.size());
    EXPECT_EQ(framer.with_length(chunked), "POST /zelm/soap/test HTTP/1.1\r\nHost: x\r\nX-After: 1\r\nContent-Length: " +
                                               std::to_string(body.size()) + "\r\n\r\n" + body);
    // A request that already has its length is not rewritten, so the caller gets nullopt and can
    // keep using the bytes it has.
    const std::string plain = with_length(body);
    RequestFramer other;
    ASSERT_EQ(other.frame(plain, false).kind, Frame::Kind::whole);
    EXPECT_EQ(other.with_length(plain), std::nullopt);
}

TEST(RequestFraming, AnHttp11HeaderThatExpectsContinueWaitsForLeave) {
    // The answer needs three things at once: a header that has ended, HTTP/1.1, and the value
    // 100-continue in any case once trimmed. Each of the false rows lacks one of them.
    const struct {
        const char *name;
        std::string bytes;
        bool expects;
    } cases[] = {
        {"whole header", post("Expect: 100-continue\r\nContent-Length: 9\r\n", ""), true},
        {"any case, line feeds alone", "POST / HTTP/1.1\nexpect:  100-Continue \n\n", true},
        {"header without its end", "POST / HTTP/1.1\r\nExpect: 100-continue\r\n", false},
        {"HTTP/1.0", "POST / HTTP/1.0\r\nExpect: 100-continue\r\n\r\n", false},
        {"another expectation", post("Expect: 200-ok\r\n", ""), false},
        {"none", post("Content-Length: 9\r\n", ""), false},
    };
    for (const auto &c : cases) {
        RequestFramer framer;
        // The frame itself is ignored, because the question arises while the request is still
        // partial: in the first row nine bytes of body are yet to come.
        framer.frame(c.bytes, false);
        EXPECT_EQ(framer.expects_continue(), c.expects) << c.name;
    }
}

}  // namespace
