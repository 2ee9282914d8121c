// Request and response texts through the runtime's in-memory streams: what a
// peer sends and what it gets back, without a socket.
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "loopback_server.h"
#include "serve.h"
#include "soapH.h"

namespace {

// Serves both as the type sent with SOAP 1.2 requests and as the type expected in the answers.
const std::string kSoap12Type = "application/soap+xml; charset=utf-8";

// Returns all the bytes the server wrote, HTTP header included. The result of zelm_serve() is not
// looked at, because a refusal shows in the text as a fault.
std::string serve_in_memory(const std::string &request)
{
  struct soap *soap = soap_new();
  std::istringstream in(request);
  std::ostringstream out;
  soap->is = &in;
  soap->os = &out;
  zelm_serve(soap);
  // The order matters: soap_destroy() and soap_end() release what the context manages and need it
  // alive, so soap_free() comes last. The answer is held by the string stream and outlives the
  // context.
  soap_destroy(soap);
  soap_end(soap);
  soap_free(soap);
  return out.str();
}

// The status line must match in full, each text in `present` must occur somewhere in the answer,
// and none in `absent` may. The order of the texts is not checked.
struct Exchange {
  const char *name;
  std::string request;
  std::string status_line;
  std::vector<std::string> present;
  std::vector<std::string> absent;
};

// The text goes in unescaped, so a case can pass character references or raw bytes. The literal
// with the raw DEL is split before its b because a \x escape takes in all hex digits that follow,
// and b is one.
std::string unregister(const std::string &alarmid)
{
  return envelope11("<ns1:UnregisterAlarm><alarmid>" + alarmid + "</alarmid></ns1:UnregisterAlarm>");
}

// A fault in SOAP 1.1 is expected with status 500 even when the client is to blame, while a sender
// fault in SOAP 1.2 gets 400. The June 2002 answers differ from the 2003/05 ones in their fault as
// well as in their namespaces: the reason's text stands directly in Reason, without a Text element
// around it.
TEST(Seam, ServerAnswersEachRequestInItsForm)
{
  // Seventy open elements exceed the 64 of kMaxNestingDepth by themselves, so the case does not
  // depend on how many the envelope adds.
  std::string deep;
  for (int i = 0; i < 70; ++i)
    deep += "<a>";
  // Some cases prove their point through a later fault: tab, CR and LF pass the character check
  // because the answer is the service's complaint about an unknown alarm, not one about a control
  // character. Likewise, the case on nesting also demands that no result element appears, so the
  // operation must not have answered before the refusal.
  const Exchange cases[] = {
      {"SOAP 1.1 Ping", soap_post(envelope11("<ns1:Ping/>")), "HTTP/1.1 200 OK",
       {"Content-Type: text/xml; charset=utf-8", "<ns1:PingResponse><result>0</result></ns1:PingResponse>"},
       {"SOAP-ENV:Header"}},
      {"SOAP 1.2 Ping answered in 1.2", soap_post(envelope12("<m:Ping/>"), kSoap12Type), "HTTP/1.1 200 OK",
       {"Content-Type: " + kSoap12Type, "xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\"",
        "<result>0</result></ns1:PingResponse>"},
       {}},
      {"SOAP 1.2 sender fault", soap_post(envelope12("<m:Foo/>"), kSoap12Type), "HTTP/1.1 400 Bad Request",
       {"<SOAP-ENV:Code><SOAP-ENV:Value>SOAP-ENV:Sender</SOAP-ENV:Value></SOAP-ENV:Code>",
        ">Method 'm:Foo' not implemented</SOAP-ENV:Text></SOAP-ENV:Reason>", "Connection: close"},
       {}},
      {"SOAP 1.2 Ping in the June 2002 namespaces answered in them",
       soap_post(envelope12("<m:Ping/>", "2002/06"), kSoap12Type), "HTTP/1.1 200 OK",
       {"Content-Type: " + kSoap12Type, "xmlns:SOAP-ENV=\"http://www.w3.org/2002/06/soap-envelope\"",
        "xmlns:SOAP-ENC=\"http://www.w3.org/2002/06/soap-encoding\"", "<result>0</result></ns1:PingResponse>"},
       {"2003/05", "schemas.xmlsoap.org"}},
      {"SOAP 1.2 service fault in the June 2002 namespace",
       soap_post(envelope12("<m:UnregisterAlarm><alarmid>none</alarmid></m:UnregisterAlarm>", "2002/06"), kSoap12Type),
       "HTTP/1.1 400 Bad Request",
       {"Content-Type: " + kSoap12Type, "Connection: close",
        "<SOAP-ENV:Fault><SOAP-ENV:Code><SOAP-ENV:Value>SOAP-ENV:Sender</SOAP-ENV:Value></SOAP-ENV:Code>"
        "<SOAP-ENV:Reason>Invalid parameter: ALARMID does not match a valid active alarm</SOAP-ENV:Reason>"
        "<SOAP-ENV:Detail></SOAP-ENV:Detail></SOAP-ENV:Fault>"},
       {}},
      {"SOAP 1.2 unknown element in the June 2002 namespace", soap_post(envelope12("<m:Foo/>", "2002/06"), kSoap12Type),
       "HTTP/1.1 400 Bad Request",
       {"<SOAP-ENV:Value>SOAP-ENV:Sender</SOAP-ENV:Value>",
        "<SOAP-ENV:Reason>Method 'm:Foo' not implemented</SOAP-ENV:Reason>"},
       {}},
      {"SOAP 1.1 service fault with its empty detail", soap_post(unregister("none")),
       "HTTP/1.1 500 Internal Server Error",
       {"<SOAP-ENV:Fault><faultcode>SOAP-ENV:Client</faultcode>"
        "<faultstring>Invalid parameter: ALARMID does not match a valid active alarm</faultstring>"
        "<detail></detail></SOAP-ENV:Fault>"},
       {}},
      {"empty header echoed", soap_post(envelope11("<ns1:Ping/>", "<SOAP-ENV:Header/>")), "HTTP/1.1 200 OK",
       {"<SOAP-ENV:Header></SOAP-ENV:Header><SOAP-ENV:Body"}, {}},
      {"header entry that must be understood",
       soap_post(envelope11("<ns1:Ping/>", "<SOAP-ENV:Header><t SOAP-ENV:mustUnderstand=\"1\">x</t></SOAP-ENV:Header>")),
       "HTTP/1.1 500 Internal Server Error",
       {"<faultcode>SOAP-ENV:MustUnderstand</faultcode>",
        "<faultstring>The data in element 't' must be understood but cannot be processed</faultstring>"},
       {}},
      {"unreferenced independent element ignored",
       soap_post(envelope11("<ns1:Ping/><extra id=\"_7\" xsi:type=\"xsd:string\">x</extra>")), "HTTP/1.1 200 OK",
       {"<result>0</result>"}, {}},
      {"href without its element",
       soap_post(envelope11("<ns1:UnregisterAlarm><alarmid href=\"#_9\"/></ns1:UnregisterAlarm>")),
       "HTTP/1.1 500 Internal Server Error", {"missing id for ref _9"}, {}},
      {"control character refused", soap_post(unregister("a&#1;b")), "HTTP/1.1 500 Internal Server Error",
       {"<faultstring>Invalid parameter: control character in element 'alarmid'</faultstring>"}, {}},
      {"raw DEL refused", soap_post(unregister("a\x7F" "b")), "HTTP/1.1 500 Internal Server Error",
       {"control character in element 'alarmid'"}, {}},
      {"tab, CR and LF pass", soap_post(unregister("a&#9;b&#13;&#10;c")), "HTTP/1.1 500 Internal Server Error",
       {"<faultstring>Invalid parameter: ALARMID does not match a valid active alarm</faultstring>"}, {}},
      {"array over the item limit",
       soap_post(envelope11("<ns1:DAConvertScan><values xsi:type=\"SOAP-ENC:Array\" "
                            "SOAP-ENC:arrayType=\"xsd:int[33]\"></values></ns1:DAConvertScan>")),
       "HTTP/1.1 500 Internal Server Error", {"occurrence constraint violation in element 'values'"}, {}},
      {"nesting over the depth limit", soap_post(envelope11("<ns1:Ping>" + deep + "</ns1:Ping>")),
       "HTTP/1.1 500 Internal Server Error", {"<faultcode>SOAP-ENV:Client</faultcode>"}, {"<result>"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string response = serve_in_memory(c.request);
    // An answer without a line end is compared whole, since find() then returns npos, and so fails
    // with its text shown.
    EXPECT_EQ(response.substr(0, response.find("\r\n")), c.status_line) << response;
    for (const auto &text : c.present)
      EXPECT_NE(response.find(text), std::string::npos) << text << "\n" << response;
    for (const auto &text : c.absent)
      EXPECT_EQ(response.find(text), std::string::npos) << text << "\n" << response;
  }
}

// Spaces between elements are legal in XML, so the request has nothing wrong with it but its
// length: 1100 * 1024 is 1,126,400 bytes of padding, with the envelope on top.
TEST(Seam, RequestOverTheLengthLimitIsRefused)
{
  const std::string padding(1100 * 1024, ' ');
  const std::string response = serve_in_memory(soap_post(envelope11("<ns1:Ping/>" + padding)));
  // Failure messages show only the first 600 characters of the answer, enough for the header and
  // the start of a fault.
  EXPECT_EQ(response.find("200 OK"), std::string::npos) << response.substr(0, 600);
  EXPECT_NE(response.find("<faultcode>SOAP-ENV:Client</faultcode>"), std::string::npos) << response.substr(0, 600);
}

}  // namespace

namespace {

// After a failed read only `error` is set, so `low_channel` stays 0 and `values` empty. The
// failing cases expect just that, even where the request held a valid low-channel.
struct ScanRead {
  int error = SOAP_OK;
  int low_channel = 0;
  std::vector<int> values;
};

// Reads one DAConvertScan request the way its skeleton does.
ScanRead read_da_convert_scan(const std::string &body)
{
  struct soap *soap = soap_new();
  zelm_limit_context(soap);
  // The envelope goes in without an HTTP header: these cases are about reading XML, and the
  // runtime also accepts a bare document.
  std::istringstream in(envelope11(body));
  soap->is = &in;
  struct ns1__DAConvertScan request;
  // Members that the request leaves out keep what is set here, so the struct must be given its
  // defaults before reading.
  soap_default_ns1__DAConvertScan(soap, &request);
  ScanRead result;
  // The steps follow the envelope from outside in and out again, and the first failure stops the
  // chain. Most return an error code, 0 for success, but soap_get_ns1__DAConvertScan() returns a
  // pointer that is null on failure, hence the negation. Nothing is taken from the request until
  // the last step has passed, since an array named by href stands after the request element, and
  // trouble there must fail the read too.
  if (soap_begin_recv(soap) || soap_envelope_begin_in(soap) || soap_recv_header(soap) || soap_body_begin_in(soap) ||
      !soap_get_ns1__DAConvertScan(soap, &request, "ns1:DAConvertScan", nullptr) || soap_body_end_in(soap) ||
      soap_envelope_end_in(soap) || soap_end_recv(soap)) {
    result.error = soap->error;
  } else {
    result.low_channel = request.low_channel;
    // The pointer stays null when the request has no values element. The items are copied because
    // soap_end() below frees the array they were read into.
    if (request.values)
      result.values.assign(request.values->__ptr, request.values->__ptr + request.values->__size);
  }
  soap_destroy(soap);
  soap_end(soap);
  soap_free(soap);
  return result;
}

// `error` is the runtime's code, SOAP_OK for a read that must succeed. `values` and `low_channel`
// are compared in failing cases as well, where they must be empty and 0.
struct ScanCase {
  const char *name;
  std::string body;
  int error;
  std::vector<int> values;
  int low_channel;
};

// The low channel is fixed at 1, which differs from the 0 left by a failed read, so a success can
// be told from a failure by this member too.
std::string scan(const std::string &values_element)
{
  return "<ns1:DAConvertScan><low-channel>1</low-channel>" + values_element + "</ns1:DAConvertScan>";
}

// The codes tell the refusals apart: SOAP_IOB for a position outside the array, SOAP_OCCURS for
// too many items or too large a declared size, SOAP_SYNTAX_ERROR for more items than declared, and
// SOAP_TYPE for a wrong item type or a malformed number.
TEST(Seam, EncodedArraysAndReferencesAreRead)
{
  // Left open after the equals sign: each case adds the quoted item type and size.
  const std::string array = "xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=";
  // Positions count from the start of the declared array, while the result starts at the offset:
  // with size 4 and offset 2, positions 2 and 3 fill a result of two items. Gaps read as 0. In two
  // dimensions the last index runs fastest, so [1,0] in [2,2] is item 1 * 2 + 0 = 2. The huge
  // numbers are 2^32 + 2 and 2^32 + 3; cut to 32 bits they would be 2 and 3, a valid position and
  // an acceptable size.
  const ScanCase cases[] = {
      {"sized array", scan("<values " + array + "\"xsd:int[4]\"><item>1</item><item>2</item><item>3</item><item>4</item></values>"),
       SOAP_OK, {1, 2, 3, 4}, 1},
      {"offset", scan("<values " + array + "\"xsd:int[4]\" SOAP-ENC:offset=\"[2]\"><item>7</item><item>8</item></values>"),
       SOAP_OK, {7, 8}, 1},
      {"positions after the offset",
       scan("<values " + array + "\"xsd:int[4]\" SOAP-ENC:offset=\"[2]\"><item SOAP-ENC:position=\"[2]\">7</item>"
                                 "<item SOAP-ENC:position=\"[3]\">8</item></values>"),
       SOAP_OK, {7, 8}, 1},
      {"position outside the array",
       scan("<values " + array + "\"xsd:int[4]\" SOAP-ENC:offset=\"[2]\"><item SOAP-ENC:position=\"[5]\">1</item></values>"),
       SOAP_IOB, {}, 0},
      {"positions in any order",
       scan("<values " + array + "\"xsd:int[3]\"><item SOAP-ENC:position=\"[2]\">11</item>"
                                 "<item SOAP-ENC:position=\"[0]\">22</item><item SOAP-ENC:position=\"[1]\">33</item></values>"),
       SOAP_OK, {22, 33, 11}, 1},
      {"an item without a position follows the one before it",
       scan("<values " + array + "\"xsd:int[3]\"><item SOAP-ENC:position=\"[1]\">5</item><item>6</item></values>"),
       SOAP_OK, {0, 5, 6}, 1},
      {"more items than declared", scan("<values " + array + "\"xsd:int[2]\"><item>1</item><item>2</item><item>3</item></values>"),
       SOAP_SYNTAX_ERROR, {}, 0},
      {"position beyond 2^32 does not wrap into the array",
       scan("<values " + array + "\"xsd:int[3]\"><item SOAP-ENC:position=\"[4294967298]\">1</item></values>"),
       SOAP_IOB, {}, 0},
      {"declared size beyond 2^32 does not wrap", scan("<values " + array + "\"xsd:int[4294967299]\"><item>1</item></values>"),
       SOAP_OCCURS, {}, 0},
      {"declared size over the item limit", scan("<values " + array + "\"xsd:int[33]\"><item>1</item></values>"),
       SOAP_OCCURS, {}, 0},
      {"two dimensions", scan("<values " + array + "\"xsd:int[2,2]\"><item SOAP-ENC:position=\"[1,0]\">4</item></values>"),
       SOAP_OK, {0, 0, 4, 0}, 1},
      {"no size: items counted", scan("<values><item>5</item><item>6</item><item>7</item></values>"), SOAP_OK, {5, 6, 7}, 1},
      {"no size: at most the item limit", scan("<values>" + [] {
         std::string items;
         // Makes 33 items, as many as the declared size refused above. With no size given, the
         // excess shows only as the items are read.
         for (int i = 0; i < 33; ++i)
           items += "<item>1</item>";
         return items;
       }() + "</values>"),
       SOAP_OCCURS, {}, 0},
      {"multi-referenced array by href",
       scan("<values href=\"#_3\"/>") + "<id id=\"_3\" " + array + "\"xsd:int[2]\"><item>9</item><item>10</item></id>",
       SOAP_OK, {9, 10}, 1},
      {"wrong item type", scan("<values " + array + "\"xsd:string[2]\"><item>a</item><item>b</item></values>"), SOAP_TYPE,
       {}, 0},
      {"any item type", scan("<values " + array + "\"xsd:anyType[2]\"><item>1</item><item>2</item></values>"), SOAP_OK,
       {1, 2}, 1},
      {"members in any order, a repeated one keeps its first value",
       "<ns1:DAConvertScan><values><item>1</item></values><low-channel>4</low-channel><low-channel>5</low-channel>"
       "<unknown>x</unknown></ns1:DAConvertScan>",
       SOAP_OK, {1}, 4},
      {"trailing text in a number", "<ns1:DAConvertScan><low-channel>3x</low-channel></ns1:DAConvertScan>", SOAP_TYPE, {}, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const ScanRead read = read_da_convert_scan(c.body);
    EXPECT_EQ(read.error, c.error);
    // For a refused request this also makes sure that items read before the error are not handed
    // on.
    EXPECT_EQ(read.values, c.values);
    EXPECT_EQ(read.low_channel, c.low_channel);
  }
}

// Writes a GetChannelInfo response whose channels share their kind and
// security texts, as the server's channel table does.
std::string write_channel_info(short version)
{
  // The runtime finds shared values by their address, not by comparing text, so all three channels
  // must point to these same two arrays. Separate copies of DA would each be written out in full.
  char da[] = "DA", login[] = "LOGIN";
  ns1__Channel channels[3];
  for (int i = 0; i < 3; ++i) {
    channels[i].channel = i;
    channels[i].type = da;
    channels[i].security = login;
  }
  ArrayOfChannel array;
  // Everything the response points to lives on this function's stack. The context did not allocate
  // it, so the cleanup below leaves it alone, and it lasts until the text is written.
  array.__ptr = channels;
  array.__size = 3;
  ns1__GetChannelInfoResponse response;
  response.channels = &array;

  struct soap *soap = soap_new();
  std::ostringstream out;
  soap->os = &out;
  // The version selects the envelope's namespaces and the form of the references, so it has to be
  // set before output starts.
  soap_set_version(soap, version);
  soap->encodingStyle = "";
  // This pass writes nothing: it records which pointers occur more than once. Without it the
  // writing pass below could not know which texts need an id.
  soap_serialize_ns1__GetChannelInfoResponse(soap, &response);
  // Here soap_put_ns1__GetChannelInfoResponse() returns an error code like the other steps, so it
  // is not negated as the reading call is. Any nonzero step makes the whole expression true and
  // fails the comparison with 0.
  EXPECT_EQ(soap_begin_send(soap) || soap_envelope_begin_out(soap) || soap_body_begin_out(soap) ||
                soap_put_ns1__GetChannelInfoResponse(soap, &response, "ns1:GetChannelInfoResponse", "") ||
                soap_body_end_out(soap) || soap_envelope_end_out(soap) || soap_end_send(soap),
            0);
  soap_destroy(soap);
  soap_end(soap);
  soap_free(soap);
  return out.str();
}

// Both versions share the ids _2 for the kind and _3 for the security text, given in the order the
// values are met. Only the first and last channels are compared: the first shows how a value is
// introduced, the last how it is referred to.
TEST(Seam, SharedTextsAreWrittenAsMultiReferences)
{
  const struct {
    short version;
    std::vector<std::string> present;
  } cases[] = {
      // SOAP 1.1: every use refers to one independent element after the response.
      {1,
       {"<channels SOAP-ENC:arrayType=\"ns1:Channel[3]\"><item><channel>0</channel><type href=\"#_2\"/>"
        "<security href=\"#_3\"/></item>",
        "<item><channel>2</channel><type href=\"#_2\"/><security href=\"#_3\"/></item></channels>",
        "</ns1:GetChannelInfoResponse><id id=\"_2\" xsi:type=\"xsd:string\">DA</id>"
        "<id id=\"_3\" xsi:type=\"xsd:string\">LOGIN</id></SOAP-ENV:Body>"}},
      // SOAP 1.2: the first use carries the value, later uses refer to it.
      {2,
       {"<channels SOAP-ENC:itemType=\"ns1:Channel\" SOAP-ENC:arraySize=\"3\">",
        "<item><channel>0</channel><type SOAP-ENC:id=\"_2\">DA</type><security SOAP-ENC:id=\"_3\">LOGIN</security>",
        "<item><channel>2</channel><type SOAP-ENC:ref=\"_2\"/><security SOAP-ENC:ref=\"_3\"/></item></channels>"
        "</ns1:GetChannelInfoResponse></SOAP-ENV:Body>"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.version);
    const std::string text = write_channel_info(c.version);
    // Whole fragments are searched for, so the order and nesting of elements within one fragment
    // are checked, but not the order of the fragments themselves.
    for (const auto &fragment : c.present)
      EXPECT_NE(text.find(fragment), std::string::npos) << fragment << "\n" << text;
  }
}

}  // namespace
