#include "serve.h"

#include <string>

#include "soapH.h"
#include "namespaces.nsmap"

namespace {

constexpr ULONG64 kMaxRequestBytes = 1 << 20;
constexpr unsigned kMaxNesting = 64;
// The largest array the server ever reads is DAConvertScan's values, one
// item per D/A channel. Every array is allocated at its declared size before
// its items arrive, so this bound is what keeps a small request small.
constexpr size_t kMaxArrayItems = 32;

bool is_refused_control(unsigned char c)
{
  return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F;
}

// Called by the runtime for every received xsd:string (the interface gives
// the type a pattern only so that the runtime calls this hook). The runtime's
// own text for a pattern violation is a bare error number, so say what it is.
int refuse_control_characters(struct soap *soap, const char *, const char *text)
{
  for (const char *c = text; c && *c; ++c)
    if (is_refused_control(static_cast<unsigned char>(*c))) {
      const std::string fault = std::string("Invalid parameter: control character in element '") + soap->tag + "'";
      return soap_sender_fault(soap, soap_strdup(soap, fault.c_str()), nullptr);
    }
  return SOAP_OK;
}

}  // namespace

void zelm_limit_context(struct soap *soap)
{
  soap->recv_maxlength = kMaxRequestBytes;
  soap->maxlevel = kMaxNesting;
  soap->maxoccurs = kMaxArrayItems;
  soap->fsvalidate = refuse_control_characters;
}

int zelm_method_not_implemented(struct soap *soap, const char *element)
{
  const std::string text = std::string("Method '") + element + "' not implemented";
  return soap_sender_fault(soap, soap_strdup(soap, text.c_str()), nullptr);
}

int zelm_serve(struct soap *soap)
{
  zelm_limit_context(soap);
  for (int served = 0; served < kRequestsPerConnection; ++served) {
    // Each request starts with the previous one's memory released.
    soap_destroy(soap);
    soap_end(soap);
    if (soap_begin_serve(soap))
      return soap->error;  // already answered with its fault, or the client left
    if (served + 1 == kRequestsPerConnection)
      soap->keep_alive = 0;
    // The skeletons overwrite the tag as they read, so keep the body
    // element's name as the peer wrote it for the not-implemented fault.
    soap_peek_element(soap);
    const char *element = soap_strdup(soap, soap->tag);
    if (soap_serve_request(soap)) {
      if (soap->error == SOAP_NO_METHOD)
        zelm_method_not_implemented(soap, element);
      return soap_send_fault(soap);
    }
    if (!soap->keep_alive)
      return SOAP_OK;
  }
  return SOAP_OK;
}
