#include "request_framing.h"

#include <string>

#include <gtest/gtest.h>

namespace {

std::string post(const std::string &fields, const std::string &body) {
    return "POST /zelm/soap/test HTTP/1.1\r\nHost: 127.0.0.1\r\n" + fields + "\r\n" + body;
}

std::string with_length(const std::string &body) {
    return post("Content-Length: " + std::to_string(body.size()) + "\r\n", body);
}

std::string envelope(const std::string &operation) {
    return "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
           "<SOAP-ENV:Header><ns1:ADSampleMulti/></SOAP-ENV:Header>"
           "<SOAP-ENV:Body>\n <!-- c --><ns1:" + operation + "><channel>0</channel></ns1:" + operation +
           "></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// A whole request's length, or the kind of frame that is not whole.
std::string framed(const std::string &bytes, bool ended = false) {
    RequestFramer framer;
    const Frame frame = framer.frame(bytes, ended);
    switch (frame.kind) {
    case Frame::Kind::whole:
        return std::to_string(frame.length);
    case Frame::Kind::too_large:
        return "too large";
    case Frame::Kind::malformed:
        return "malformed";
    case Frame::Kind::partial:
        break;
    }
    return "partial";
}

std::string length_of(const std::string &bytes) { return std::to_string(bytes.size()); }

TEST(RequestFraming, AWholeRequestIsItsHeaderAndTheBodyItAnnounces) {
    const std::string body = envelope("Ping");
    const std::string chunked = post("Transfer-Encoding: chunked\r\n", "a\r\n" + body.substr(0, 10) + "\r\n0\r\n");
    const std::string no_length = post("", body);
    const std::string get = "GET /zelm?wsdl HTTP/1.1\r\nHost: x\r\n\r\n";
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
        {"over the limit before the header ends", "POST / HTTP/1.1\r\n" + std::string(70000, 'a'), false,
         "too large"},
        {"a length over the limit", post("Content-Length: 65537\r\n", ""), false, "too large"},
        {"header and body over the limit", post("Content-Length: 65500\r\n", ""), false, "too large"},
        {"chunks over the limit", post("Transfer-Encoding: chunked\r\n", "ffff\r\n" + std::string(65535, 'a')),
         false, "too large"},
        {"no length, over the limit", post("", "<a>" + std::string(70000, ' ')), false, "too large"},
    };
    for (const auto &c : cases) EXPECT_EQ(framed(c.bytes, c.ended), c.framed) << c.name;
}

TEST(RequestFraming, AWholeRequestIsFramedHoweverItsBytesArrive) {
    const std::string no_length = post("", envelope("Ping"));
    RequestFramer framer;
    for (size_t arrived = 1; arrived < no_length.size(); ++arrived)
        ASSERT_EQ(framer.frame(std::string_view(no_length).substr(0, arrived), false).kind, Frame::Kind::partial)
            << arrived;
    EXPECT_EQ(framer.frame(no_length, false).length, no_length.size());
}

TEST(RequestFraming, AnHttp11HeaderThatExpectsContinueWaitsForLeave) {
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
    for (const auto &c : cases) EXPECT_EQ(request_expects_continue(c.bytes), c.expects) << c.name;
}

}  // namespace
