#pragma once

#include "boards.h"

struct soap;

// The HTTP Basic credentials of a request; either may be null.
struct Credentials {
    const char *user;
    const char *password;
};

Credentials request_credentials(const struct soap *context);

// 0 when the request may use channels low..high (inclusive, already valid)
// of `kind` ("AD", "DA", "DIOIN", "DIOOUT", any case) on the board, 1 when not.
// The password and group files are read again on every call.
int check_channel_access(struct soap *context, const BoardRecord *board, const char *kind, int low, int high);
int check_channel_access(const Credentials &credentials, const BoardRecord *board, const char *kind, int low,
                         int high);

// 0 when the user and password match the password file.
int login_lookup(const Credentials &credentials);
// 0 when the user is one of the list's names.
int user_in_list(const Credentials &credentials, const char *list);
// 0 when the user is a member of one of the list's groups in the group file.
int user_in_groups(const Credentials &credentials, const char *list);

const char *security_name(int word);
