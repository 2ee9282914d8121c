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

TEST(RequestFraming, AWholeRequestIsItsHeaderAndTheBodyItAnnounces) {
    const std::string body = envelope("Ping");
    const std::string chunked = post("Transfer-Encoding: chunked\r\n", "a\r\n" + body.substr(0, 10) + "\r\n" +
                                                                             std::to_string(0) + "\r\n");
    const struct {
        const char *name;
        std::string bytes;
        bool ended;
        bool whole;
    } cases[] = {
        {"nothing yet", "", false, false},
        {"header without its end", "POST / HTTP/1.1\r\nContent-Length: 0\r\n", false, false},
        {"length met", with_length(body), false, true},
        {"length not met", with_length(body).substr(0, with_length(body).size() - 1), false, false},
        {"line feeds alone", "POST / HTTP/1.1\nContent-Length: 2\n\nab", false, true},
        {"blank lines before the request line", "\r\n\r\n" + with_length(body), false, true},
        {"length that is no number", post("Content-Length: 12x\r\n", ""), false, true},
        {"chunks to the last and its trailer", chunked + "\r\n", false, true},
        {"last chunk without its trailer's end", chunked, false, false},
        {"chunk not all arrived", post("Transfer-Encoding: chunked\r\n", "ff\r\nabc"), false, false},
        {"chunk size that is no number", post("Transfer-Encoding: chunked\r\n", "zz\r\n"), false, true},
        {"no length: the envelope's end", post("", body), false, true},
        {"no length: envelope not ended", post("", body.substr(0, body.size() - 1)), false, false},
        {"no length: the peer has ended", post("", "<a"), true, true},
        {"a request without a body", "GET /zelm?wsdl HTTP/1.1\r\nHost: x\r\n\r\n", false, true},
    };
    for (const auto &c : cases) EXPECT_EQ(request_is_whole(c.bytes, c.ended), c.whole) << c.name;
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

TEST(RequestFraming, RepeatedReadingsAreTheLongRequests) {
    const struct {
        const char *name;
        std::string bytes;
        bool runs_long;
    } cases[] = {
        {"Ping", with_length(envelope("Ping")), false},
        {"ADSample", with_length(envelope("ADSample")), false},
        {"ADSampleMulti", with_length(envelope("ADSampleMulti")), true},
        {"ADScanMulti in other case", with_length(envelope("adscanmulti")), true},
        {"without a prefix", with_length("<Envelope><Body><ADScanMulti/></Body></Envelope>"), true},
        {"in chunks split inside its name",
         post("Transfer-Encoding: chunked\r\n", "12\r\n<Envelope><Body><A\r\nc\r\nDSampleMulti\r\n0\r\n\r\n"), true},
        {"encoded body that cannot be read", post("Content-Encoding: gzip\r\nContent-Length: 3\r\n", "abc"), true},
    };
    for (const auto &c : cases) EXPECT_EQ(request_runs_long(c.bytes), c.runs_long) << c.name;
}

}  // namespace
