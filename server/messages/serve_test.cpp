/*
 * Drives the serve loop through a LoopbackServer: each test writes raw HTTP requests on a client
 * connection, reads the answer, and checks its status, headers and body. Whether the connection
 * survives is part of the contract, so tests either send a second request on it or expect the peer
 * to close it. A test that reuses a connection reads each answer before sending again, because a
 * request sent early counts as pipelined and makes the answer close the connection. The last test
 * checks peak memory instead of timing or connection state.
 */
#include "serve.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "loopback_server.h"

namespace {

// The malformed cases below search the envelope for this exact spelling, so a change here must be
// repeated there.
const std::string kPing = "<ns1:Ping/>";

// `fault_text` is the whole fault string, not a part of it: the test matches it together with the
// tags around it.
struct RefusedCase {
  const char *name;
  std::string body;
  const char *fault_text;
};

// The test framework builds a new fixture for each test, so no connection or request count carries
// over from one test to the next.
class ServeLoop : public ::testing::Test {
protected:
  LoopbackServer server;
};

TEST_F(ServeLoop, PingIsAnsweredAndTheConnectionStaysOpen)
{
  RawConnection client(server.port());
  // The keep-alive header alone would not prove that the connection stayed open; the second round
  // does, as it needs an answer on the same connection.
  for (int i = 0; i < 2; ++i) {
    client.send_all(soap_post(envelope11(kPing)));
    const auto response = client.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_NE(response->headers.find("connection: keep-alive"), std::string::npos) << response->headers;
    EXPECT_NE(response->body.find("<ns1:PingResponse><result>0</result></ns1:PingResponse>"), std::string::npos)
        << response->body;
  }
}

TEST_F(ServeLoop, EachRequestOnAConnectionIsAnsweredInItsOwnEnvelopeNamespace)
{
  const std::string soap11 = "http://schemas.xmlsoap.org/soap/envelope/";
  const std::string draft = "http://www.w3.org/2002/06/soap-envelope";
  const std::string final12 = "http://www.w3.org/2003/05/soap-envelope";
  // One context serves all the requests of a connection, so a version left over from the previous
  // request would show here. The order covers draft to final, final to 1.1, 1.1 to draft and draft
  // to 1.1.
  const struct {
    std::string request;
    std::string envelope_namespace;
  } sequence[] = {
      {soap_post(envelope12("<m:Ping/>", "2002/06")), draft}, {soap_post(envelope12("<m:Ping/>")), final12},
      {soap_post(envelope11(kPing)), soap11},                  {soap_post(envelope12("<m:Ping/>", "2002/06")), draft},
      {soap_post(envelope11(kPing)), soap11},
  };
  RawConnection client(server.port());
  for (const auto &step : sequence) {
    SCOPED_TRACE(step.envelope_namespace);
    client.send_all(step.request);
    const auto response = client.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200) << response->body;
    EXPECT_NE(response->body.find("xmlns:SOAP-ENV=\"" + step.envelope_namespace + "\""), std::string::npos)
        << response->body;
  }
}

TEST_F(ServeLoop, RefusedRequestsGetAClientFaultAndEndTheConnection)
{
  const RefusedCase cases[] = {
      {"unknown element", "<ns1:Foo><x>1</x></ns1:Foo>", "Method 'ns1:Foo' not implemented"},
      {"prefix as the peer wrote it", "<z:Bar xmlns:z=\"urn:zelm\"/>", "Method 'z:Bar' not implemented"},
      {"notification sent to the server",
       "<ns1:AlarmNotification><result>0</result><alarmid>1.2@h</alarmid></ns1:AlarmNotification>",
       "Method 'ns1:AlarmNotification' not implemented"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The first fault ends the serve loop, so each case needs a connection of its own.
    RawConnection client(server.port());
    client.send_all(soap_post(envelope11(c.body)));
    const auto response = client.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 500);
    EXPECT_NE(response->headers.find("connection: close"), std::string::npos) << response->headers;
    EXPECT_NE(response->body.find("<faultcode>SOAP-ENV:Client</faultcode>"), std::string::npos) << response->body;
    EXPECT_NE(response->body.find(std::string("<faultstring>") + c.fault_text + "</faultstring>"), std::string::npos)
        << response->body;
    EXPECT_TRUE(client.closed_by_peer());
  }
}

TEST_F(ServeLoop, LineEndsAfterARequestKeepTheConnectionAlive)
{
  const struct {
    const char *name;
    std::string request;
  } cases[] = {
      {"line end in the body", soap_post(envelope11(kPing) + "\r\n")},
      {"line end after the body", soap_post(envelope11(kPing)) + "\r\n"},
      {"white space after the body", soap_post(envelope11(kPing)) + " \t\n\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection client(server.port());
    // The second request arrives behind the first one's trailing white space. Those bytes must
    // neither count as a pipelined request, which would turn the answer to "close", nor spoil the
    // reading of the next header.
    for (int i = 0; i < 2; ++i) {
      client.send_all(c.request);
      const auto response = client.read_response();
      ASSERT_TRUE(response);
      EXPECT_EQ(response->status, 200) << response->body;
      EXPECT_NE(response->headers.find("connection: keep-alive"), std::string::npos) << response->headers;
    }
  }
}

TEST_F(ServeLoop, MalformedRequestsGetAClientFaultAtOnce)
{
  // Also gives the cut positions. They hold for the envelope built anew in the last case because
  // the same body gives the same text; the 20 characters replaced there are exactly
  // "</SOAP-ENV:Envelope>".
  const std::string complete = envelope11(kPing);
  const struct {
    const char *name;
    std::string envelope;
  } cases[] = {
      {"body ends inside an element", complete.substr(0, complete.find("<ns1:Ping/>")) + "<ns1:Ping>"},
      {"body ends inside the envelope", complete.substr(0, complete.find("</SOAP-ENV:Envelope>"))},
      {"body ends before the body element", complete.substr(0, complete.find("<SOAP-ENV:Body>"))},
      {"end tag of another element", envelope11("<ns1:Ping></ns1:Pong>")},
      {"end tag with another prefix", envelope11("<ns1:Ping></z:Ping>")},
      {"envelope closed by another name", envelope11(kPing).replace(complete.find("</SOAP-ENV:Envelope>"), 20,
                                                                  "</SOAP-ENV:Envelop>")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection client(server.port());
    client.send_all(soap_post(c.envelope));
    const auto response = client.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 500);
    EXPECT_NE(response->body.find("<faultcode>SOAP-ENV:Client</faultcode>"), std::string::npos) << response->body;
    EXPECT_TRUE(client.closed_by_peer());
  }
}

// However the bytes of a malformed request arrive, before or after the
// envelope start has been parsed, its fault speaks the request's SOAP version.
TEST_F(ServeLoop, MalformedRequestsAreAnsweredInTheirOwnVersionHoweverTheyArrive)
{
  const struct {
    const char *name;
    // Lambdas without captures convert to this plain pointer, which lets the draft row fix the
    // second argument of `envelope12`.
    std::string (*envelope)(const std::string &);
    std::string prefix;  // of the service namespace in that envelope
    // A client fault goes out with status 500 in SOAP 1.1 but 400 in SOAP 1.2, where its code is
    // also called Sender.
    int status;
    std::string content_type;
    std::string envelope_namespace;
    std::string fault_code;
  } versions[] = {
      {"SOAP 1.1", [](const std::string &body) { return envelope11(body); }, "ns1", 500, "text/xml",
       "http://schemas.xmlsoap.org/soap/envelope/", "<faultcode>SOAP-ENV:Client</faultcode>"},
      {"SOAP 1.2", [](const std::string &body) { return envelope12(body); }, "m", 400, "application/soap+xml",
       "http://www.w3.org/2003/05/soap-envelope", "<SOAP-ENV:Value>SOAP-ENV:Sender</SOAP-ENV:Value>"},
      {"SOAP 1.2 draft", [](const std::string &body) { return envelope12(body, "2002/06"); }, "m", 400,
       "application/soap+xml", "http://www.w3.org/2002/06/soap-envelope",
       "<SOAP-ENV:Value>SOAP-ENV:Sender</SOAP-ENV:Value>"},
  };
  for (const auto &version : versions) {
    const std::string p = version.prefix;
    const std::string whole = version.envelope("<" + p + ":Ping/>");
    // The second fault cuts this text three characters after the prefix: "ns1:Ping" ends as
    // "ns1:Pi". The runtime may take that for an element of that name and report an unknown
    // method, which `send_fault` replaces when the input ended inside.
    const struct {
      const char *name;
      std::string envelope;
      const char *fault_text;
    } faults[] = {
        {"end tag of another element", version.envelope("<" + p + ":Ping></" + p + ":Pong>"),
         "end tag does not match the element it closes"},
        {"body ends inside a tag name", whole.substr(0, whole.find(p + ":Ping") + p.size() + 3),
         "the request ends inside an element"},
    };
    for (const auto &fault : faults) {
      const std::string request = soap_post(fault.envelope);
      const size_t body_start = request.find("\r\n\r\n") + 4;
      // In one write, the guard can refuse the envelope while the HTTP header is still being read,
      // so the version must come from the root namespace it saw. Two writes let the header be
      // parsed first, though TCP may still join them; the expected answer is the same.
      const std::vector<std::vector<std::string>> deliveries = {
          {request}, {request.substr(0, body_start), request.substr(body_start)}};
      for (const auto &writes : deliveries) {
        SCOPED_TRACE(std::string(version.name) + ", " + fault.name + ", in " + std::to_string(writes.size()) +
                     " write(s)");
        RawConnection client(server.port());
        for (const std::string &bytes : writes)
          client.send_all(bytes);
        const auto response = client.read_response();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, version.status);
        EXPECT_NE(response->headers.find("content-type: " + version.content_type), std::string::npos)
            << response->headers;
        EXPECT_NE(response->body.find("xmlns:SOAP-ENV=\"" + version.envelope_namespace + "\""), std::string::npos)
            << response->body;
        EXPECT_NE(response->body.find(version.fault_code), std::string::npos) << response->body;
        EXPECT_NE(response->body.find(fault.fault_text), std::string::npos) << response->body;
      }
    }
  }
}

TEST_F(ServeLoop, ChunkedRequestSplitInsideATagNameIsServed)
{
  const std::string envelope = envelope11(kPing);
  // Eight characters in, the first chunk ends with "</SOAP-E" and the second starts with
  // "NV:Body>", so the chunk framing falls inside the name and must not become part of it.
  const size_t split = envelope.find("</SOAP-ENV:Bo") + 8;
  const auto chunk = [](const std::string &data) {
    char size[16];
    // Chunk sizes are hexadecimal: 26 bytes are announced as "1a".
    snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + data + "\r\n";
  };
  RawConnection client(server.port());
  // No length is given, so `body_end` stays unset and the zero-sized chunk ends the request.
  client.send_all("POST /zelm/soap/TEST HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml; charset=utf-8\r\n"
                  "Transfer-Encoding: chunked\r\n\r\n" +
                  chunk(envelope.substr(0, split)) + chunk(envelope.substr(split)) + "0\r\n\r\n");
  const auto response = client.read_response();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200) << response->body;
}

TEST_F(ServeLoop, HundredthRequestIsAnsweredThenTheConnectionCloses)
{
  RawConnection client(server.port());
  for (int request = 1; request <= kRequestsPerConnection; ++request) {
    client.send_all(soap_post(envelope11(kPing)));
    const auto response = client.read_response();
    ASSERT_TRUE(response) << "request " << request;
    ASSERT_EQ(response->status, 200) << "request " << request;
    const bool last = request == kRequestsPerConnection;
    // Checked both ways: requests 1 to 99 must not announce the close, and request 100 must.
    ASSERT_EQ(response->headers.find("connection: close") != std::string::npos, last) << "request " << request;
  }
  EXPECT_TRUE(client.closed_by_peer());
}

}  // namespace

namespace {

// VmHWM is the peak resident size of this whole process in KiB. It never falls, so memory used by
// earlier tests in the same run counts too.
long resident_peak_kib()
{
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0)
      return std::stol(line.substr(6));
  return -1;
}

// Independent elements after the body element, each declaring an array of
// records: read naively, every one is allocated at its declared size.
std::string array_flood(const std::string &declared_size, int elements)
{
  std::string body = "<ns1:Ping/>";
  // The ids must differ, or the guard would refuse the request for a repeated id before the array
  // sizes matter. 300 elements come to about 18 KB, well under `kMaxRequestBytes`.
  for (int i = 1; i <= elements; ++i)
    body += "<a id=\"_" + std::to_string(i) + "\" SOAP-ENC:arrayType=\"ns1:Alarm[" + declared_size + "]\"></a>";
  return envelope11(body);
}

TEST_F(ServeLoop, HostileArrayDeclarationsDoNotInflateMemory)
{
  RawConnection client(server.port());
  // The declared size is far above the 32 items that `zelm_limit_context` allows, so the fault
  // must come from the declaration itself; no item is ever sent.
  client.send_all(soap_post(array_flood("100000000", 300)));
  const auto response = client.read_response();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 500);
  EXPECT_NE(response->body.find("occurrence constraint violation"), std::string::npos) << response->body;
  // The bound is 50 MiB. Even at one byte per record, a single such array would fill about 95 MiB.
  EXPECT_LT(resident_peak_kib(), 50 * 1024);
}

}  // namespace
