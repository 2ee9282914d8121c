#include "settings.h"

#include <climits>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

const char *const fixture = ZELM_TESTDATA "/reader.ini";
const std::string untouched = "untouched";

std::string digits(size_t count) {
    std::string text;
    while (text.size() < count) text += "0123456789";
    return text.substr(0, count);
}

struct StringCase {
    const char *key;
    int size;
    int result;
    std::string value;
};

TEST(ReadConfigString, RulesOverTheFixture) {
    const StringCase cases[] = {
        {"port", 256, 0, "8444"},                   // the first line wins; "portal" and "#" lines do not match
        {"PoRt", 256, 0, "8444"},                   // keys compare without regard to case
        {"portal", 256, 0, "7"},
        {"sslport", 256, 1, untouched},             // an empty first value ends the search
        {"mailserver", 256, 1, untouched},          // only a commented line holds it
        {"hostname", 256, 0, "zelm host  "},        // blanks before "=" or the key never match
        {"boards", 256, 0, ".\\boards"},            // backslashes stay as written
        {"crlf", 256, 0, "value"},
        {"long", 16, 0, "012345678901234"},         // cut to size - 1
        {"long", 256, 0, digits(250)},              // the rest of the 255-character line is the next "line"
        {"cont", 256, 0, "joined"},                 // a line's rest past 255 characters reads as a line
        {"absent", 256, 1, untouched},
    };
    for (const StringCase &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " size " + std::to_string(c.size));
        char buffer[256];
        strcpy(buffer, untouched.c_str());
        EXPECT_EQ(read_config_string(fixture, c.key, buffer, c.size), c.result);
        EXPECT_EQ(buffer, c.value);
    }
}

struct IntCase {
    const char *key;
    int base;
    int result;
    int value;
};

TEST(ReadConfigInt, ConversionOverTheFixture) {
    constexpr int kept = 4711;
    const IntCase cases[] = {
        {"port", 10, 0, 8444},
        {"hex", 16, 0, 768},
        {"prefixed", 16, 0, 768},
        {"letters", 10, 2, 0},
        {"trailing", 10, 0, 8444},
        {"negative", 10, 0, -5},
        {"huge", 10, 0, INT_MAX},
        {"sslport", 10, 1, kept},
        {"absent", 10, 1, kept},
    };
    for (const IntCase &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " base " + std::to_string(c.base));
        int value = kept;
        EXPECT_EQ(read_config_int(fixture, c.key, &value, c.base), c.result);
        EXPECT_EQ(value, c.value);
    }
}

TEST(ParsePort, WholeNumbersUpTo65535OnlyNothingThatWraps) {
    constexpr int kept = 4711;
    const struct {
        const char *text;
        bool taken;
        int port;
    } cases[] = {
        {"8444", true, 8444},
        {"1", true, 1},
        {"65535", true, 65535},
        {" 8443 \t", true, 8443},             // blanks that a file or field leaves around it
        {"0", true, 0},                       // no listener
        {"-5", true, -5},                     // no listener
        {"-99999999999999999999", true, INT_MIN},
        {"+80", true, 80},
        {"65536", false, kept},               // would listen on a port nobody asked for
        {"65980", false, kept},
        {"99999", false, kept},
        {"4294975740", false, kept},          // 8444 once cut to 32 bits
        {"99999999999999999999", false, kept},
        {"18744x", false, kept},
        {"84 44", false, kept},
        {"0x20", false, kept},
        {"abc", false, kept},
        {"-", false, kept},
        {"", false, kept},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        int port = kept;
        EXPECT_EQ(parse_port(c.text, &port), c.taken);
        EXPECT_EQ(port, c.port);
    }
}

TEST(ReadConfig, MissingFileLeavesTheOutputs) {
    char buffer[16] = "untouched";
    int value = 4711;
    EXPECT_EQ(read_config_string(ZELM_TESTDATA "/absent.ini", "port", buffer, sizeof buffer), -1);
    EXPECT_EQ(read_config_int(ZELM_TESTDATA "/absent.ini", "port", &value, 10), -1);
    EXPECT_STREQ(buffer, "untouched");
    EXPECT_EQ(value, 4711);
}

}  // namespace
