#include "draft_soap12.h"

#include <cstring>

#include "soapH.h"

namespace {

constexpr const char *kDraftEnvelope = "http://www.w3.org/2002/06/soap-envelope";
constexpr const char *kDraftEncoding = "http://www.w3.org/2002/06/soap-encoding";

bool in_draft(const struct soap *soap)
{
  const struct Namespace *table = soap->local_namespaces;
  return soap->version == 2 && table && table[0].out && !strcmp(table[0].out, kDraftEnvelope);
}

}  // namespace

int zelm_adopt_draft_soap12(struct soap *soap)
{
  struct Namespace *table = soap->local_namespaces;
  if (!table || !table[0].out || strcmp(table[0].out, kDraftEnvelope))
    return SOAP_OK;
  soap->version = 2;
  SOAP_FREE(soap, table[1].out);
  table[1].out = static_cast<char *>(SOAP_MALLOC(soap, strlen(kDraftEncoding) + 1));
  if (!table[1].out)
    return soap->error = SOAP_EOM;
  strcpy(table[1].out, kDraftEncoding);
  return SOAP_OK;
}

// In place of the generated writer (renamed by the build): the draft's fault
// reason is the text itself, the final recommendation wraps it in a
// language-tagged Text element.
SOAP_FMAC3 int SOAP_FMAC4 soap_out_SOAP_ENV__Reason(struct soap *soap, const char *tag, int id,
                                                   const struct SOAP_ENV__Reason *a, const char *type)
{
  if (in_draft(soap))
    return soap_outstring(soap, tag, id, &a->SOAP_ENV__Text, type, SOAP_TYPE_SOAP_ENV__Reason);
  if (soap_element_begin_out(soap, tag, soap_embedded_id(soap, id, a, SOAP_TYPE_SOAP_ENV__Reason), type))
    return soap->error;
  if (soap->lang)
    soap_set_attr(soap, "xml:lang", soap->lang, 1);
  if (soap_out_string(soap, "SOAP-ENV:Text", -1, &a->SOAP_ENV__Text, ""))
    return soap->error;
  return soap_element_end_out(soap, tag);
}
