#include "draft_soap12.h"

#include <cstring>

#include "soapH.h"

namespace {

constexpr const char *kDraftEnvelope = "http://www.w3.org/2002/06/soap-envelope";
constexpr const char *kDraftEncoding = "http://www.w3.org/2002/06/soap-encoding";
constexpr const char *kEnvelope11 = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char *kEnvelope12 = "http://www.w3.org/2003/05/soap-envelope";
constexpr const char *kEncoding12 = "http://www.w3.org/2003/05/soap-encoding";

bool in_draft(const struct soap *soap)
{
  const struct Namespace *table = soap->local_namespaces;
  return soap->version == 2 && table && table[0].out && !strcmp(table[0].out, kDraftEnvelope);
}

// Sets the namespace that a row writes in place of its own, as the runtime
// does for a received namespace that matched the row's pattern; null: its own.
int write_row_as(struct soap *soap, struct Namespace &row, const char *uri)
{
  SOAP_FREE(soap, row.out);
  row.out = nullptr;
  if (!uri)
    return SOAP_OK;
  row.out = static_cast<char *>(SOAP_MALLOC(soap, strlen(uri) + 1));
  if (!row.out)
    return soap->error = SOAP_EOM;
  strcpy(row.out, uri);
  return SOAP_OK;
}

// The envelope and encoding rows, the first two of the table.
int write_rows_as(struct soap *soap, const char *envelope, const char *encoding)
{
  struct Namespace *table = soap->local_namespaces;
  if (write_row_as(soap, table[0], envelope) || write_row_as(soap, table[1], encoding))
    return soap->error;
  return SOAP_OK;
}

}  // namespace

int zelm_take_soap_version_of(struct soap *soap, const char *uri)
{
  struct Namespace *table = soap->local_namespaces;
  if (!table)
    return SOAP_OK;
  if (!strcmp(uri, kEnvelope11)) {
    soap->version = 1;
    return write_rows_as(soap, nullptr, nullptr);
  }
  if (!strcmp(uri, kEnvelope12)) {
    soap->version = 2;
    return write_rows_as(soap, kEnvelope12, kEncoding12);
  }
  if (!strcmp(uri, kDraftEnvelope))
    return write_rows_as(soap, kDraftEnvelope, nullptr) ? soap->error : zelm_adopt_draft_soap12(soap);
  return SOAP_OK;
}

int zelm_adopt_draft_soap12(struct soap *soap)
{
  struct Namespace *table = soap->local_namespaces;
  if (!table || !table[0].out || strcmp(table[0].out, kDraftEnvelope))
    return SOAP_OK;
  soap->version = 2;
  return write_row_as(soap, table[1], kDraftEncoding);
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
