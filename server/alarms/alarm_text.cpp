/*
 * Makes alarm texts fit for log lines and for fixed-size fields: one function spells out control
 * characters, the other does a bounded copy that takes null as empty text.
 */
#include "alarm_text.h"

#include <cstdio>
#include <cstring>

std::string escape_controls(const char *text) {
    std::string escaped;
    for (const char *c = text; *c; ++c) {
        // Without the unsigned cast, a byte such as 0xC3 could be negative, pass the test for
        // values below 0x20 and be escaped, which would break UTF-8 text.
        unsigned char ch = static_cast<unsigned char>(*c);
        switch (ch) {
        case '\t': escaped += "\\t"; break;
        case '\r': escaped += "\\r"; break;
        case '\n': escaped += "\\n"; break;
        default:
            if (ch < 0x20 || ch == 0x7f) {
                char hex[5];
                snprintf(hex, sizeof hex, "\\x%02x", ch);
                escaped += hex;
            } else {
                escaped += *c;
            }
        }
    }
    return escaped;
}

void copy_field(char *field, int size, const char *text) {
    snprintf(field, size, "%s", text ? text : "");
}
