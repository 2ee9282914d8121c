// Channel access rules through the server: rule by credentials by operation.
#include <crypt.h>

#include <string>

#include "board_fixture.h"

namespace {

using zelm::testing::BoardServer;
using zelm::testing::Login;
using zelm::testing::settings;

// Compared with the whole answer, so that a fault of another kind is not mistaken for a refusal.
const std::string kDenied = "500 SOAP-ENV:Client Permission denied: Access to channel is denied";

// Channel n of every kind carries rule n; channel 4 is not served.
const char *const kRules[] = {"PUBLIC", "LOGIN", "USERS alice,carol", "GROUPS staff"};

// Yields lines such as "AD0=PUBLIC" and "DIOOUT3=GROUPS staff", four for each kind. Channel 4 gets
// no line at all, and port 5 gets an output rule without an input rule.
std::string acl_board() {
    std::string text = "name=acl\ntype=VRX_TEST\nbaseaddress=300\n";
    for (const char *kind : {"AD", "DA", "DIOIN", "DIOOUT"})
        for (int n = 0; n < 4; ++n) text += std::string(kind) + std::to_string(n) + "=" + kRules[n] + "\n";
    // Port 5 may be written and read back, but not read as an input.
    return text + "DIOOUT5=PUBLIC\n";
}

std::string member(const std::string &name, int value) {
    return "<" + name + ">" + std::to_string(value) + "</" + name + ">";
}

// Starts a server whose password file holds alice's password as a SHA-512 crypt hash and bob's as
// plain text, so both forms are exercised. Only alice is in the staff group; carol is named in a
// rule but has no password entry.
class Access : public BoardServer {
protected:
    void SetUp() override {
        // crypt_r needs its work area zeroed before the first call, which the braces do.
        crypt_data data{};
        const std::string hashed = crypt_r("wonder land", "$6$zelmsalt$", &data);
        start({{"acl", acl_board()}}, "alice:" + hashed + "\nbob:builder\n", "staff: alice\n");
    }

    // True for a 200 answer, false for the exact denial. Anything else also returns false but
    // records a test failure, so a malformed request cannot pass for an expected refusal.
    bool allowed(const std::string &operation, const std::string &members, const Login *login) {
        const std::string answer = call("acl", operation, members, login);
        EXPECT_TRUE(answer.rfind("200 ", 0) == 0 || answer == kDenied) << operation << ": " << answer;
        return answer.rfind("200 ", 0) == 0;
    }

    const Login alice{"alice", "wonder land"};
    // Differs from the right password only by the missing space.
    const Login alice_wrong{"alice", "wonderland"};
    const Login bob{"bob", "builder"};
};

// Makes 5 x 4 x 6 = 120 calls. The expected result depends on channel and credentials alone, so
// all six operations must agree in each cell of the table.
TEST_F(Access, RuleByCredentialsByOperation) {
    struct Operation {
        const char *name;
        std::string members;  // for channel n: members + <channel>n</channel>
    };
    const Operation operations[] = {
        {"ADSample", settings(10, 1, "BIPOLAR")},  // read
        {"DAConvert", member("value", 100)},       // write
        {"DAReadback", ""},                        // read back
        {"DIOInputByte", ""},                      // read
        {"DIOOutputByte", member("value", 1)},     // write
        {"DIOReadbackByte", ""},                   // read back
    };
    struct Column {
        const char *what;
        const Login *login;
    };
    // Bob's login is valid, so he passes LOGIN on channel 1, but USERS and GROUPS on channels 2
    // and 3 name others. A wrong password still passes PUBLIC on channel 0, as no login is needed
    // there.
    const Column columns[] = {{"none", nullptr}, {"right, not listed", &bob}, {"wrong password", &alice_wrong},
                              {"in list and group", &alice}};
    // Rows: channel 0 to 4 (PUBLIC, LOGIN, USERS, GROUPS, absent); columns as above.
    const bool expected[5][4] = {
        {true, true, true, true},
        {false, true, false, true},
        {false, false, false, true},
        {false, false, false, true},
        {false, false, false, false},
    };
    for (int channel = 0; channel <= 4; ++channel)
        for (int column = 0; column < 4; ++column)
            for (const Operation &op : operations)
                EXPECT_EQ(allowed(op.name, member("channel", channel) + op.members, columns[column].login),
                          expected[channel][column])
                    << op.name << " channel " << channel << ", credentials " << columns[column].what;
}

// A range is allowed only when every channel in it is. For bob, channels 0 to 2 fail as a whole
// because of channel 2, although 0 and 1 alone would pass.
TEST_F(Access, RangesThatMixRules) {
    struct Case {
        const char *operation;
        std::string members;
        const Login *login;
        bool allowed;
    };
    // Both ends are included: range(3, 4) takes in channel 4, which has no rule and so refuses
    // even alice.
    auto range = [](int low, int high) { return member("low-channel", low) + member("high-channel", high); };
    const std::string ten = settings(10, 1, "BIPOLAR");
    // Two values, to match the two channels of the ranges 0 to 1 and 2 to 3 that they are written
    // to.
    const std::string two_codes = "<values SOAP-ENC:arrayType=\"xsd:int[2]\"><item>1</item><item>2</item></values>";
    const Case cases[] = {
        {"ADScan", range(0, 0) + ten, nullptr, true},
        {"ADScan", range(0, 1) + ten, nullptr, false},  // one LOGIN channel makes the range need a login
        {"ADScan", range(0, 1) + ten, &bob, true},
        {"ADScan", range(0, 2) + ten, &bob, false},
        {"ADScan", range(0, 3) + ten, &alice, true},
        {"ADScan", range(0, 3) + ten, &alice_wrong, false},
        {"ADScan", range(3, 4) + ten, &alice, false},
        {"ADScanMulti", range(0, 1) + member("count", 2) + "<hz>1000</hz>" + ten, nullptr, false},
        {"ADScanMulti", range(0, 1) + member("count", 2) + "<hz>1000</hz>" + ten, &bob, true},
        {"DAConvertScan", range(0, 1) + two_codes, nullptr, false},
        {"DAConvertScan", range(2, 3) + two_codes, &alice, true},
        {"DAReadbackScan", range(0, 3), &alice, true},
        {"DAReadbackScan", range(1, 2), &bob, false},
        // The readbacks answer to the port's output rule, not its input rule.
        {"DIOReadbackByte", member("channel", 5), nullptr, true},
        {"DIOReadbackBit", member("channel", 5) + member("bit", 0), nullptr, true},
        {"DIOInputByte", member("channel", 5), nullptr, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(allowed(c.operation, c.members, c.login), c.allowed)
            << c.operation << " " << c.members << " as " << (c.login ? c.login->user : "(none)");
}

// Rewrites the files under a running server and expects the next call to follow them, so a cached
// password or group would fail here.
TEST_F(Access, PasswordAndGroupFilesAreReadOnEveryCheck) {
    const std::string channel3 = member("channel", 3);
    EXPECT_FALSE(allowed("DAReadback", channel3, &bob));
    write("etc/group.txt", "staff: alice, bob\n");
    EXPECT_TRUE(allowed("DAReadback", channel3, &bob));
    // Bob stays in the staff group, so the refusal that follows can come only from his old
    // password.
    write("etc/passwd.txt", "bob:new one\n");
    EXPECT_FALSE(allowed("DAReadback", channel3, &bob));
    const Login bob_new{"bob", "new one"};
    EXPECT_TRUE(allowed("DAReadback", channel3, &bob_new));
}

}  // namespace
