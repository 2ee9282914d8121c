#pragma once
// The serve loop that a request thread runs on its own copy of the context.

struct soap;

// Requests answered on one keep-alive connection before the server closes it.
inline constexpr int kRequestsPerConnection = 100;

// Serves the requests of one connection: up to kRequestsPerConnection on a
// keep-alive connection; the first fault ends it. Returns 0 when the
// connection ended normally, else the error of the request that failed.
int zelm_serve(struct soap *soap);

// Input limits of every context that reads messages: received length,
// nesting depth, array items and the refusal of control characters in text.
void zelm_limit_context(struct soap *soap);

// Sets the client fault "Method '<element>' not implemented" and returns its
// error code, for an element that nothing serves.
int zelm_method_not_implemented(struct soap *soap, const char *element);
