#pragma once
// SOAP 1.2 in the June 2002 draft namespaces, which the runtime does not know
// as SOAP 1.2: it only recognises the final 2003/05 envelope namespace.

struct soap;

// Called after the envelope start has been read: a request in the draft
// envelope namespace gets SOAP version 2 and the draft encoding namespace, so
// its answer is SOAP 1.2 in the namespaces it came in.
int zelm_adopt_draft_soap12(struct soap *soap);

// For a request refused before the runtime has read its envelope: takes the
// SOAP version and the envelope and encoding namespaces that the runtime would
// have taken from the envelope namespace `uri`, so that the fault is written
// as the request's version asks. A URI of no SOAP version changes nothing.
int zelm_take_soap_version_of(struct soap *soap, const char *uri);
