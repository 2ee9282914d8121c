#pragma once
// SOAP 1.2 in the June 2002 draft namespaces, which the runtime does not know
// as SOAP 1.2: it only recognises the final 2003/05 envelope namespace.

struct soap;

// Called after the envelope start has been read: a request in the draft
// envelope namespace gets SOAP version 2 and the draft encoding namespace, so
// its answer is SOAP 1.2 in the namespaces it came in.
int zelm_adopt_draft_soap12(struct soap *soap);
