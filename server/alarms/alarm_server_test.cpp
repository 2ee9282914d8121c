// The alarm operations and watchers against the message layer on 127.0.0.1
// with a TEST board, the watchers' clock driven by the test.
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <strings.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include "alarm_actions.h"
#include "alarm_files.h"
#include "alarm_fixture.h"
#include "alarm_peers.h"
#include "drip_peer.h"
#include "settings.h"
#include "smtp_peer.h"
#include "tls_listener.h"

namespace {

using namespace zelm::testing;
using testing::HasSubstr;
using testing::StartsWith;

// The strings are borrowed through const_cast, because the members are plain char pointers; they
// must outlive the call that sends them. The three numbers go in the order period, duration,
// pause, so settings_of("LOG", nullptr, 1, 86400, 30) samples after 1 second, lives a day and
// pauses 30 seconds after a firing.
ns1__AlarmSettings settings_of(const char *type, const char *target, int period, int duration, int pause,
                               const char *message = nullptr) {
    ns1__AlarmSettings s;
    s.actiontype = const_cast<char *>(type);
    s.actiontarget = const_cast<char *>(target);
    s.message = const_cast<char *>(message);
    s.period = period;
    s.duration = duration;
    s.postalarmpause = pause;
    return s;
}

// Registration checks range and gain but not the polarity: a text that does not begin with
// BIPOLAR, in whatever case, is stored as UNIPOLAR without a fault. The text is borrowed here too.
ns1__ADSettings ad_settings(int range, int gain, const char *polarity) {
    ns1__ADSettings s;
    s.range = range;
    s.gain = gain;
    s.polarity = const_cast<char *>(polarity);
    return s;
}

// The name under which the tests run; the fixtures further down derive from it to add a listener
// of their own.
class Alarms : public AlarmFixture {};

// Many rows hold several bad values at once, so the fault that comes back shows which check runs
// first. The row "no alarm settings" also names channel 99 and must get the ALARM fault; "channel
// 32" also has a period of 0 and must get the CHANNEL fault. A new check in registration_problem
// has to keep this order.
TEST_F(Alarms, RegistrationChecksInOrder) {
    ns1__ADSettings ten = ad_settings(10, 1, "BIPOLAR");
    // 3 is not one of the gains 1, 2, 4 and 8, while the range of 10 is valid, so the refusal can
    // come from the gain alone.
    ns1__ADSettings bad_gain = ad_settings(10, 3, "BIPOLAR");
    struct Case {
        const char *name;
        const char *board;
        int kind;  // 0 AD, 1 DA, 2 DIOIN, 3 DIOOUT
        int channel, bit;
        ns1__ADSettings *settings;
        ns1__AlarmSettings alarm;
        bool no_alarm;
        const char *fault;  // nullptr: accepted
        // Has a default so that a row needs to name it just where a login matters: the accepted
        // call-back would be denied without one.
        bool logged_in = false;
    };
    // Two rows mix value checks and permission. "e-mail pause 30" is sent without a login and
    // still gets the pause fault, because the values are checked before the login. "guarded
    // channel without login" is valid in its values, so it gets as far as the channel's access
    // rule and is denied there. "no action type" gets the registration's target fault, which for a
    // D/A alarm is the NOTIFYURL one.
    const Case cases[] = {
        {"unknown board", "nope", 1, 1, 0, nullptr, settings_of("LOG", nullptr, 1, 1, 1), false,
         "Invalid board in service request: Board unknown or not specified"},
        {"A/D without settings", "tb", 0, 1, 0, nullptr, settings_of("LOG", nullptr, 1, 1, 1), false,
         "Invalid parameter: SETTINGS out of range"},
        {"A/D gain the driver refuses", "tb", 0, 1, 0, &bad_gain, settings_of("LOG", nullptr, 1, 1, 1), false,
         "Invalid parameter: SETTINGS out of range"},
        {"no alarm settings", "tb", 1, 99, 0, nullptr, {}, true, "Invalid parameter: ALARM out of range"},
        {"no action type", "tb", 1, 99, 0, nullptr, settings_of(nullptr, "x", 0, 0, 0), false,
         "Invalid parameter: ALARM.NOTIFYURL out of range"},
        {"e-mail without target on A/D", "tb", 0, 99, 0, &ten, settings_of("email", nullptr, 0, 0, 0), false,
         "Invalid parameter: ALARM.ACTIONTARGET out of range"},
        {"NOTIFY without target", "tb", 2, 99, 0, nullptr, settings_of("Notify", nullptr, 0, 0, 0), false,
         "Invalid parameter: ALARM.ACTIONTYPE out of range"},
        {"call-back without target", "tb", 1, 1, 0, nullptr, settings_of("SOAP", nullptr, 1, 1, 1), false,
         "Invalid parameter: ALARM.NOTIFYURL out of range"},
        {"call-back to a file", "tb", 1, 1, 0, nullptr, settings_of("soap", "file:///etc/passwd", 1, 1, 1), false,
         "Invalid parameter: ALARM.NOTIFYURL out of range"},
        {"channel 32", "tb", 1, 32, 0, nullptr, settings_of("LOG", nullptr, 0, 0, 0), false,
         "Invalid parameter: CHANNEL out of range"},
        {"channel -1", "tb", 3, -1, 0, nullptr, settings_of("LOG", nullptr, 0, 0, 0), false,
         "Invalid parameter: CHANNEL out of range"},
        {"bit 8", "tb", 2, 1, 8, nullptr, settings_of("LOG", nullptr, 0, 0, 0), false,
         "Invalid parameter: BIT out of range"},
        {"period 0", "tb", 1, 1, 0, nullptr, settings_of("LOG", nullptr, 0, 1, 1), false,
         "Invalid parameter: PERIOD out of range"},
        {"period a day and a second", "tb", 1, 1, 0, nullptr, settings_of("LOG", nullptr, 86401, 1, 1), false,
         "Invalid parameter: PERIOD out of range"},
        {"duration 0", "tb", 1, 1, 0, nullptr, settings_of("LOG", nullptr, 1, 0, 1), false,
         "Invalid parameter: DURATION out of range"},
        {"pause 86401", "tb", 1, 1, 0, nullptr, settings_of("LOG", nullptr, 1, 1, 86401), false,
         "Invalid parameter: POSTALARMPAUSE out of range"},
        {"e-mail pause 30", "tb", 1, 1, 0, nullptr, settings_of("EMAIL", "a@b", 1, 1, 30), false,
         "Invalid parameter: POSTALARMPAUSE out of range for email alarm"},
        {"guarded channel without login", "tb", 1, 0, 0, nullptr, settings_of("LOG", nullptr, 1, 1, 1), false,
         "Permission denied: Access to channel is denied"},
        {"LOG pause 30", "tb", 1, 1, 0, nullptr, settings_of("LOG", nullptr, 1, 86400, 30), false, nullptr},
        {"call-back over https", "tb", 1, 2, 0, nullptr, settings_of("SOAP", "HTTPS://h/x", 1, 86400, 1), false,
         nullptr, true},
        {"any other action type", "tb", 2, 1, 7, nullptr, settings_of("PAGER", nullptr, 1, 86400, 1), false,
         "Invalid parameter: ALARM.ACTIONTYPE out of range"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        struct soap *ctx = c.logged_in ? user_client() : client();
        // A copy, since the table is const and the call takes a pointer to settings that may be
        // changed.
        ns1__AlarmSettings alarm = c.alarm;
        ns1__AlarmSettings *given = c.no_alarm ? nullptr : &alarm;
        std::string url = endpoint(c.board);
        char *id = nullptr;
        int error = 0;
        // The four operations share one table, and kind picks the call. Settings reach the A/D
        // call alone and the bit the two digital calls alone; the other rows leave those columns
        // at filler values.
        switch (c.kind) {
        case 0:
            error = soap_call_ns1__AlarmADOutOfRange(ctx, url.c_str(), nullptr, c.channel, 0, 10, c.settings, given,
                                                     &id);
            break;
        case 1: error = soap_call_ns1__AlarmDAOnChange(ctx, url.c_str(), nullptr, c.channel, given, &id); break;
        case 2:
            error = soap_call_ns1__AlarmDIOInOnChange(ctx, url.c_str(), nullptr, c.channel, c.bit, given, &id);
            break;
        default:
            error = soap_call_ns1__AlarmDIOOutOnChange(ctx, url.c_str(), nullptr, c.channel, c.bit, given, &id);
        }
        std::string answer = fault_or(ctx, error, id);
        // An accepted registration answers with the new identifier: two numbers joined by a dot,
        // then the host name. An answer that is a fault text fails the pattern and is printed.
        if (c.fault)
            EXPECT_EQ(answer, std::string("fault: ") + c.fault);
        else
            EXPECT_TRUE(std::regex_match(answer, std::regex(R"(\d+\.\d+@zelm\.test)"))) << answer;
    }
    // The two accepted rows are "LOG pause 30" and "call-back over https". Both last 86400 seconds
    // and the test does not move the clock, so they are still listed here.
    EXPECT_EQ(alarm_list().size(), 2u) << "refused registrations leave no slot taken";
}

// An action that no watcher can carry out, and a text that its field would
// cut (a cut address or URL reaches somebody else), are refused when the alarm
// is registered, with a detail that says what is valid, and take no slot.
TEST_F(Alarms, UnknownActionsAndOverlongTextsAreRefusedAtRegistration) {
    // A text field has 256 bytes with its terminator, so 255 is the longest text that fits. The
    // address at the limit is 4 + 238 + 13 = 255 bytes; the one beyond is 4 + 250 + 13 = 267.
    const std::string address_at_limit = "ops@" + std::string(238, 'a') + ".example.test";
    const std::string address_beyond = "ops@" + std::string(250, 'a') + ".example.test";
    const std::string url_beyond = "http://127.0.0.1:9/" + std::string(268, 'p') + "/end";
    const std::string message_at_limit(255, 'm'), message_beyond(256, 'm');
    // Guards the arithmetic above: if a literal is edited and the length moves off the limit, the
    // test stops here instead of checking some other length.
    ASSERT_EQ(address_at_limit.size(), 255u);
    ASSERT_EQ(url_beyond.size(), 291u);
    const char *types = "alarm.actiontype refused; valid: EMAIL, SOAP or LOG";
    const char *unknown = "Invalid parameter: ALARM.ACTIONTYPE out of range";
    const char *target = "Invalid parameter: ALARM.NOTIFYURL out of range";
    const char *too_long = "alarm.actiontarget refused; valid: at most 255 bytes";
    struct Case {
        const char *name;
        bool logged_in;
        const char *action;
        const char *target, *message;
        const char *fault, *detail;  // fault nullptr: accepted
    };
    // The action type is compared whole and without trimming, so a blank on either side makes it
    // unknown. A missing type gets the target's fault but the detail that lists the types. The two
    // accepted rows stand last and in this order, because the checks after the loop index the
    // listing by it.
    const Case cases[] = {
        {"FOO", false, "FOO", nullptr, nullptr, unknown, types},
        {"NOTIFY with a target", false, "NOTIFY", "http://127.0.0.1:9/", nullptr, unknown, types},
        {"LOGX", false, "LOGX", nullptr, nullptr, unknown, types},
        {"blank before EMAIL", true, " EMAIL", "ops@example.test", nullptr, unknown, types},
        {"blank after EMAIL", true, "EMAIL ", "ops@example.test", nullptr, unknown, types},
        {"empty type", false, "", nullptr, nullptr, unknown, types},
        {"the operator's FOO", true, "FOO", "ops@example.test", nullptr, unknown, types},
        {"no type", false, nullptr, nullptr, nullptr, target, types},
        {"EMAIL without target", true, "EMAIL", nullptr, nullptr, target,
         "alarm.actiontarget refused; valid: a mail address for an EMAIL alarm"},
        {"SOAP to no web service", true, "SOAP", "ftp://127.0.0.1/", nullptr, target,
         "alarm.actiontarget refused; valid: an http or https URL for a SOAP alarm"},
        {"address beyond 255", true, "EMAIL", address_beyond.c_str(), nullptr, target, too_long},
        {"URL beyond 255", true, "SOAP", url_beyond.c_str(), nullptr, target, too_long},
        {"message beyond 255", false, "LOG", nullptr, message_beyond.c_str(),
         "Invalid parameter: ALARM.MESSAGE out of range", "alarm.message refused; valid: at most 255 bytes"},
        {"address of 255", true, "email", address_at_limit.c_str(), nullptr, nullptr, nullptr},
        {"message of 255", false, "log", nullptr, message_at_limit.c_str(), nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A day for each of the three times is within their range and above the 60 seconds that an
        // EMAIL alarm needs as its pause, so no time is refused before or instead of the text
        // under test.
        ns1__AlarmSettings alarm = settings_of(c.action, c.target, 86400, 86400, 86400, c.message);
        struct soap *ctx = c.logged_in ? user_client() : client();
        char *id = nullptr;
        // The D/A operation is used throughout, which is why a bad target is expected as NOTIFYURL
        // and not as ACTIONTARGET, the A/D operation's wording.
        const int error = soap_call_ns1__AlarmDAOnChange(ctx, endpoint().c_str(), nullptr, 1, &alarm, &id);
        const std::string answer = fault_or(ctx, error, id);
        if (!c.fault) {
            EXPECT_THAT(answer, testing::Not(StartsWith("fault"))) << answer;
            continue;
        }
        EXPECT_EQ(answer, std::string("fault: ") + c.fault);
        const char **detail = soap_faultdetail(ctx);
        // A missing detail is compared as null, so it shows up as a mismatch and does not crash
        // the test.
        EXPECT_STREQ(detail ? *detail : nullptr, c.detail);
    }
    const std::vector<AlarmSnapshot> listed = alarm_list();
    // ASSERT and not EXPECT, because the next lines index both entries. Comparing the whole stored
    // texts shows that 255 bytes come through uncut.
    ASSERT_EQ(listed.size(), 2u) << "refused registrations leave no slot taken";
    EXPECT_EQ(listed[0].action_target, address_at_limit);
    EXPECT_EQ(listed[1].message, message_at_limit);
}

// A mail or a call-back goes where the client says: only users of the password
// file may register one. Alarms without a login hold half of the table at most,
// one client address 32 of those; the operator's alarm files count to no share.
TEST_F(Alarms, StrangersNeitherMailNorCallBackNorFillTheTable) {
    // Two alarms from files are in the table before the first step. They take slots but belong to
    // no share, and one of them is an e-mail alarm that nobody logged in for: the operator's files
    // are not held to the login rule.
    write("alarms/mail", "actiontype=email\nactiontarget=ops@example.test\nchanneltype=DA\nchannel=1\nperiod=86400\n"
                         "duration=86400\npostalarmpause=86400\nboard=tb\n");
    write("alarms/log", "actiontype=log\nchanneltype=DA\nchannel=1\nperiod=86400\nduration=86400\n"
                        "postalarmpause=86400\nboard=tb\n");
    ASSERT_EQ(load_default_alarms((root / "alarms").c_str()), 0);
    ASSERT_EQ(alarm_list().size(), 2u);

    const char *denied = "Permission denied: Access to channel is denied";
    const char *share = "Server error: Unable to create alarm object: the 128 alarms allowed without login are "
                        "registered";
    const char *address_share = "Server error: Unable to create alarm object: the 32 alarms allowed without login "
                                "from one client address are registered";
    struct Step {
        const char *name;
        const char *user, *password;
        const char *from;
        const char *action;
        int times;
        const char *fault;  // nullptr: accepted
        size_t listed;      // alarms in the table afterwards
    };
    const Step steps[] = {
        {"anonymous e-mail", nullptr, nullptr, "127.0.0.1", "EMAIL", 1, denied, 2},
        {"anonymous call-back", nullptr, nullptr, "127.0.0.1", "soap", 1, denied, 2},
        {"e-mail with a wrong password", "alice", "wrong", "127.0.0.1", "email", 1, denied, 2},
        {"call-back of an unknown user", "bob", "secret", "127.0.0.1", "SOAP", 1, denied, 2},
        {"e-mail of a user", "alice", "secret", "127.0.0.1", "EMAIL", 1, nullptr, 3},
        {"call-back of a user", "alice", "secret", "127.0.0.1", "SOAP", 1, nullptr, 4},
        {"anonymous log alarms up to one address's share", nullptr, nullptr, "127.0.0.2", "LOG", 32, nullptr, 36},
        {"one more from that address", nullptr, nullptr, "127.0.0.2", "LOG", 1, address_share, 36},
        {"a wrong password is no login", "alice", "wrong", "127.0.0.2", "LOG", 1, address_share, 36},
        {"a second address", nullptr, nullptr, "127.0.0.3", "LOG", 32, nullptr, 68},
        {"a third address", nullptr, nullptr, "127.0.0.4", "LOG", 32, nullptr, 100},
        {"a fourth address up to the share of all", nullptr, nullptr, "127.0.0.5", "LOG", 32, nullptr, 132},
        {"a new address beyond the share of all", nullptr, nullptr, "127.0.0.6", "LOG", 1, share, 132},
        {"anonymous e-mail is refused first", nullptr, nullptr, "127.0.0.6", "EMAIL", 1, denied, 132},
        {"a user from a full address", "alice", "secret", "127.0.0.2", "LOG", 1, nullptr, 133},
        {"users take the other half", "alice", "secret", "127.0.0.1", "LOG", 123, nullptr, 256},
        {"and then the table is full", "alice", "secret", "127.0.0.1", "LOG", 1,
         "Server error: Unable to create alarm object", 256},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        // A call-back must have an http or https URL to get past the value checks; otherwise its
        // refusal would be about the target and not the missing login. A LOG alarm accepts the
        // mail address, as its target is checked for length alone.
        const char *target = strcasecmp(step.action, "SOAP") == 0 ? "http://127.0.0.1:9/x" : "ops@example.test";
        ns1__AlarmSettings alarm = settings_of(step.action, target, 86400, 86400, 86400);
        for (int i = 0; i < step.times; ++i) {
            // A new client for each registration, since the runtime forgets the credentials after
            // a call.
            struct soap *ctx = client(step.user, step.password);
            // The runtime binds the client to this address before it connects, so the server sees
            // it as the peer and counts the alarm to that address's share.
            ctx->client_addr = step.from;
            const std::string answer = register_da(1, &alarm, ctx);
            // ASSERT ends the test at the first wrong answer: one registration too many or too few
            // would make the counts of the later steps wrong as well.
            if (step.fault)
                ASSERT_EQ(answer, std::string("fault: ") + step.fault);
            else
                ASSERT_THAT(answer, testing::Not(StartsWith("fault"))) << "registration " << i + 1;
        }
        // Checked after refused steps too, where the count must stay as it was.
        EXPECT_EQ(alarm_list().size(), step.listed);
    }
}

// The operator's alarms, registered with a login or read from a file, are not
// a stranger's to end, nor where their mails and call-backs go a stranger's to
// read; an alarm registered without a login keeps its channel's rule alone.
TEST_F(Alarms, StrangersNeitherCancelNorReadTheOperatorsAlarms) {
    // An alarm from a file counts as the operator's, like one registered with a login, so it is
    // expected to be guarded in the same way.
    write("alarms/callback", "actiontype=soap\nactiontarget=http://127.0.0.1:9/cb\nchanneltype=DA\nchannel=1\n"
                             "period=86400\nduration=86400\npostalarmpause=86400\nboard=tb\n");
    ASSERT_EQ(load_default_alarms((root / "alarms").c_str()), 0);
    ns1__AlarmSettings mail = settings_of("EMAIL", "ops@example.test", 86400, 86400, 86400, "to ops");
    ns1__AlarmSettings log = settings_of("LOG", nullptr, 86400, 86400, 86400);
    // Read while the file's alarm is alone in the table, so that entry 0 can be no other.
    const std::string from_file = alarm_list().at(0).id;
    const std::string logged_in = register_da(1, &mail, user_client());
    const std::string anonymous = register_da(1, &log, client());
    ASSERT_TRUE(alarm_clock_settle(3, WAIT_MS));

    struct Lister {
        const char *name;
        const char *user, *password;
        // In the order of the listing. Null means that the server left the target out; an empty
        // text means that it was sent but the alarm has none, as with the LOG alarm, whose target
        // is not hidden from strangers.
        const char *file_target, *mail_target, *anonymous_target;  // nullptr: left out
    };
    const Lister listers[] = {
        {"stranger", nullptr, nullptr, nullptr, nullptr, ""},
        {"wrong password", "alice", "wrong", nullptr, nullptr, ""},
        {"user", "alice", "secret", "http://127.0.0.1:9/cb", "ops@example.test", ""},
    };
    for (const Lister &l : listers) {
        SCOPED_TRACE(l.name);
        // Fresh for each lister, so that an earlier answer cannot stand in for one that was not
        // filled.
        ArrayOfAlarm listed{};
        ASSERT_EQ(soap_call_ns1__GetAlarmInfo(client(l.user, l.password), endpoint().c_str(), nullptr, &listed),
                  SOAP_OK);
        ASSERT_EQ(listed.__size, 3);
        // Relies on the listing giving the alarms in the order of their registration: file, login,
        // anonymous.
        const char *expected[] = {l.file_target, l.mail_target, l.anonymous_target};
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(listed.__ptr[i].id);
            EXPECT_STREQ(listed.__ptr[i].actiontarget, expected[i]);
        }
        // The target alone is hidden: a stranger still reads the message of the operator's alarm.
        EXPECT_STREQ(listed.__ptr[1].message, "to ops");
    }

    const char *denied = "fault: Permission denied: Access to channel is denied";
    struct Cancel {
        const char *name;
        const char *user, *password;
        // Refers to the identifiers above, which live to the end of the test.
        const std::string &id;
        const char *answer;
    };
    // The refused cancels come before those that succeed, since an ended alarm would answer as
    // unknown and not as denied. Each of the three alarms is cancelled once with success, the
    // anonymous one by a stranger.
    const Cancel cancels[] = {
        {"stranger, alarm of a login", nullptr, nullptr, logged_in, denied},
        {"stranger, file alarm", nullptr, nullptr, from_file, denied},
        {"wrong password, alarm of a login", "alice", "wrong", logged_in, denied},
        {"wrong password, file alarm", "alice", "wrong", from_file, denied},
        {"stranger, alarm without login", nullptr, nullptr, anonymous, "0"},
        {"user, alarm of a login", "alice", "secret", logged_in, "0"},
        {"user, file alarm", "alice", "secret", from_file, "0"},
    };
    for (const Cancel &c : cancels) {
        SCOPED_TRACE(c.name);
        struct soap *ctx = client(c.user, c.password);
        // Starts at -1, so the expected "0" shows that the server's answer was read.
        int status = -1;
        const int error =
            soap_call_ns1__UnregisterAlarm(ctx, endpoint().c_str(), nullptr, const_cast<char *>(c.id.c_str()), &status);
        EXPECT_EQ(fault_or(ctx, error, std::to_string(status).c_str()), c.answer);
    }
    EXPECT_TRUE(all_ended());
}

// The refused number's range is in the fault's detail; the fault keeps its text.
TEST_F(Alarms, RangeRefusalsNameTheirRange) {
    // The input operation is used because it takes both a channel and a bit, so one call reaches
    // each of these checks.
    struct Case {
        const char *action;
        int channel, bit;
        int period, duration, pause;
        const char *fault, *detail;
    };
    // Each row breaks one value, mostly by the smallest step outside its range: 32 and -1 for the
    // channel, 8 and -1 for the bit, 86401 for the duration. The EMAIL row's pause of 59 is valid
    // for other actions and refused just for a mail. It is sent without a login and still gets the
    // range fault, as the values are checked first.
    const Case cases[] = {
        {"LOG", 32, 0, 1, 1, 1, "Invalid parameter: CHANNEL out of range", "channel refused; valid: 0 to 31"},
        {"LOG", -1, 0, 1, 1, 1, "Invalid parameter: CHANNEL out of range", "channel refused; valid: 0 to 31"},
        {"LOG", 1, 8, 1, 1, 1, "Invalid parameter: BIT out of range", "bit refused; valid: 0 to 7"},
        {"LOG", 1, -1, 1, 1, 1, "Invalid parameter: BIT out of range", "bit refused; valid: 0 to 7"},
        {"LOG", 1, 0, 0, 1, 1, "Invalid parameter: PERIOD out of range",
         "alarm.period refused; valid: 1 to 86400 seconds"},
        {"LOG", 1, 0, 1, 86401, 1, "Invalid parameter: DURATION out of range",
         "alarm.duration refused; valid: 1 to 86400 seconds"},
        {"LOG", 1, 0, 1, 1, 0, "Invalid parameter: POSTALARMPAUSE out of range",
         "alarm.postalarmpause refused; valid: 1 to 86400 seconds"},
        {"EMAIL", 1, 0, 1, 1, 59, "Invalid parameter: POSTALARMPAUSE out of range for email alarm",
         "alarm.postalarmpause refused; valid: 60 to 86400 seconds for an EMAIL alarm"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fault);
        ns1__AlarmSettings alarm = settings_of(c.action, "ops@example.test", c.period, c.duration, c.pause);
        struct soap *ctx = client();
        char *id = nullptr;
        const int error =
            soap_call_ns1__AlarmDIOInOnChange(ctx, endpoint().c_str(), nullptr, c.channel, c.bit, &alarm, &id);
        EXPECT_EQ(fault_or(ctx, error, id), std::string("fault: ") + c.fault);
        const char **detail = soap_faultdetail(ctx);
        EXPECT_STREQ(detail ? *detail : nullptr, c.detail);
    }
}

// One alarm on guarded channel 0 and 255 on open channels fill the table. This shows that access
// is judged alarm by alarm: a stranger's listing leaves out the one and keeps the rest.
TEST_F(Alarms, FullTableTestCancelAndListWithAccessRules) {
    ns1__AlarmSettings log = settings_of("LOG", nullptr, 86400, 86400, 86400, "m");
    std::set<std::string> ids;
    ids.insert(register_da(0, &log, client("alice", "secret")));  // a guarded channel
    // 1 + i % 31 runs through the channels 1 to 31 and misses 0: i = 30 gives 31 and i = 31 gives
    // 1 again. The alarms are registered with a login because one address may hold just 32 without
    // it.
    for (int i = 1; i < MAX_ALARMS; ++i) ids.insert(register_da(1 + i % 31, &log, user_client()));
    // Also catches a refused registration: equal fault texts would fall together in the set and
    // leave it short of 256.
    EXPECT_EQ(ids.size(), size_t(MAX_ALARMS)) << "identifiers are unique";
    EXPECT_EQ(register_da(1, &log, user_client()), "fault: Server error: Unable to create alarm object");
    ASSERT_TRUE(alarm_clock_settle(MAX_ALARMS, WAIT_MS));

    // The first entry is the alarm on channel 0, registered before the others; the second is on
    // channel 2.
    const std::string guarded = alarm_list()[0].id;
    const std::string open = alarm_list()[1].id;
    struct Case {
        const char *user;
        size_t listed;
        const char *guarded_answer;
    };
    // The stranger must come first. Its cancel is refused and leaves the guarded alarm in place
    // for alice, whose cancel then ends it.
    const Case cases[] = {
        {nullptr, MAX_ALARMS - 1, "fault: Permission denied: Access to channel is denied"},
        {"alice", MAX_ALARMS, "0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.user ? c.user : "anonymous");
        // The runtime forgets the credentials after each call.
        struct soap *ctx = client(c.user, "secret");
        ArrayOfAlarm listed{};
        ASSERT_EQ(soap_call_ns1__GetAlarmInfo(ctx, endpoint().c_str(), nullptr, &listed), SOAP_OK);
        EXPECT_EQ(size_t(listed.__size), c.listed);
        int status = -1;
        ctx = client(c.user, "secret");
        int error = soap_call_ns1__AlarmIsAlive(ctx, endpoint().c_str(), nullptr, const_cast<char *>(guarded.c_str()),
                                                &status);
        EXPECT_EQ(fault_or(ctx, error, std::to_string(status).c_str()), c.guarded_answer);
        // The same rule holds for ending the alarm: it must succeed for alice and fail without a
        // user.
        error = soap_call_ns1__UnregisterAlarm(client(c.user, "secret"), endpoint().c_str(), nullptr,
                                               const_cast<char *>(guarded.c_str()), &status);
        EXPECT_EQ(error == SOAP_OK, c.user != nullptr);
    }

    ArrayOfAlarm listed{};
    ASSERT_EQ(soap_call_ns1__GetAlarmInfo(user_client(), endpoint().c_str(), nullptr, &listed), SOAP_OK);
    // The guarded alarm before it may still be listed: its watcher ends when it wakes.
    const ns1__Alarm *found = std::find_if(listed.__ptr, listed.__ptr + listed.__size,
                                           [&](const ns1__Alarm &a) { return a.id == open; });
    // Stops here if the alarm is missing, since the pointer would then be one past the end of the
    // listing.
    ASSERT_NE(found, listed.__ptr + listed.__size);
    const ns1__Alarm &entry = *found;
    EXPECT_STREQ(entry.board, "TB");
    EXPECT_STREQ(entry.actiontype, "LOG");
    // The alarm was registered without a target; a user sees that as an empty text, not as a
    // missing member.
    EXPECT_STREQ(entry.actiontarget, "");
    EXPECT_STREQ(entry.message, "m");
    // A D/A alarm watches a whole channel. Registration stores -1 as its bit, whatever the
    // caller's channel, because the bit means something for the digital alarms alone.
    EXPECT_EQ(entry.bit, -1);
    // 1700000000 is the time at which the driven clock stands when the alarm is registered; the
    // duration of a day is added to it.
    EXPECT_EQ(entry.expires, 1700000000 + 86400);
    EXPECT_STREQ(entry.channeltype, "DA");
    EXPECT_STREQ(entry.alarmtype, "ONCHANGE");

    int status = -1;
    struct soap *ctx = user_client();
    // Needs a login although channel 2 is open, because the alarm was registered with one.
    EXPECT_EQ(soap_call_ns1__UnregisterAlarm(ctx, endpoint().c_str(), nullptr, const_cast<char *>(open.c_str()),
                                             &status),
              SOAP_OK);
    ctx = client();
    // A missing identifier must be answered like an unknown one, with a fault.
    EXPECT_EQ(fault_or(ctx, soap_call_ns1__UnregisterAlarm(ctx, endpoint().c_str(), nullptr, nullptr, &status), ""),
              "fault: Invalid parameter: ALARMID does not match a valid active alarm");
    // The cancelled watchers wake at once; the day-long period is no wait.
    ASSERT_TRUE(alarm_clock_settle(MAX_ALARMS - 2, WAIT_MS));
    ctx = client();
    EXPECT_EQ(fault_or(ctx, soap_call_ns1__AlarmIsAlive(ctx, endpoint().c_str(), nullptr,
                                                        const_cast<char *>(open.c_str()), &status),
                       ""),
              "fault: Invalid parameter: ALARMID does not match a valid active alarm");
}

// Two alarms are used so that the operations' lines and one watcher's lines can be compared in
// full and in order. Both comparisons read one log and are told apart by the beginning of the
// line.
TEST_F(Alarms, OperationsAndTheDigitalInputWatcherLogTheirLinesInOrder) {
    ns1__AlarmSettings log = settings_of("LOG", nullptr, 1, 86400, 5);
    // Set before the alarm is registered, so that the watcher primes on 1 and the later 0 is a
    // change.
    dio_output_bit(0, 3, 1);  // input port 1 reads back output port 0
    const std::string da = register_da(1, &log);
    const std::string dio = register_dio(true, 1, 3, &log);
    ASSERT_TRUE(alarm_clock_settle(2, WAIT_MS));
    // The change is made while the watcher sleeps its period of 1 second; moving the clock by that
    // second lets it read 0 and fire.
    dio_output_bit(0, 3, 0);
    alarm_clock_advance(1);
    ASSERT_TRUE(alarm_clock_settle(2, WAIT_MS));

    int status = -1;
    struct soap *ctx = client();
    EXPECT_EQ(fault_or(ctx, soap_call_ns1__AlarmIsAlive(ctx, endpoint().c_str(), nullptr, const_cast<char *>("none"),
                                                        &status), ""),
              "fault: Invalid parameter: ALARMID does not match a valid active alarm");
    EXPECT_EQ(soap_call_ns1__AlarmIsAlive(client(), endpoint().c_str(), nullptr, const_cast<char *>(da.c_str()), &status),
              SOAP_OK);
    ctx = client();
    EXPECT_EQ(fault_or(ctx, soap_call_ns1__UnregisterAlarm(ctx, endpoint().c_str(), nullptr, const_cast<char *>("none"),
                                                           &status), ""),
              "fault: Invalid parameter: ALARMID does not match a valid active alarm");
    // No login is needed here, since the alarm was registered without one. The watcher is in its
    // pause of 5 seconds, and the cancel must end that sleep without a move of the clock.
    EXPECT_EQ(soap_call_ns1__UnregisterAlarm(client(), endpoint().c_str(), nullptr, const_cast<char *>(dio.c_str()),
                                             &status),
              SOAP_OK);
    // The exit line is the last one the watcher is expected to write, so the log is compared after
    // it has come.
    ASSERT_TRUE(alarm_log().wait_for("DIOInOnChange thread: exiting (" + dio + ")\n"));

    // Registration logs its success for the D/A alarm alone, so the digital one leaves no such
    // line, and neither does an AlarmIsAlive that finds its alarm. The cancel of "none" is logged
    // as a cancel although it matched nothing, before the failure.
    EXPECT_THAT(alarm_log().starting_with({"Alarm", "UnregisterAlarm", "Zelm Alarm: Canceling"}),
                testing::ElementsAre("AlarmDAOnChange: success\n", "AlarmIsAlive: failed\n", "UnregisterAlarm: (none)\n",
                                     "Zelm Alarm: Canceling alarm (none)\n", "UnregisterAlarm: failed\n",
                                     "UnregisterAlarm: (" + dio + ")\n", "Zelm Alarm: Canceling alarm (" + dio + ")\n",
                                     "UnregisterAlarm: success\n"));
    // The first reading only primes and is followed at once by the second;
    // the change fires, and the cancel ends the pause after it.
    EXPECT_THAT(alarm_log().starting_with({"DIOInOnChange thread:"}),
                testing::ElementsAre("DIOInOnChange thread: starting (" + dio + ")\n",
                                     "DIOInOnChange thread: checking (" + dio + ")\n",
                                     "DIOInOnChange thread: value 1 (" + dio + ")\n",
                                     "DIOInOnChange thread: value 1 (" + dio + ")\n",
                                     "DIOInOnChange thread: checking (" + dio + ")\n",
                                     "DIOInOnChange thread: value 0 (" + dio + ")\n",
                                     "DIOInOnChange thread: sleeping (" + dio + ")\n",
                                     "DIOInOnChange thread: exiting (" + dio + ")\n"));
}

TEST_F(Alarms, LogAlarmsWriteTheirLinesOnChangeAndHoldThePause) {
    // The message holds a line break followed by text that looks like an alarm line of its own.
    // The log must show it as a backslash and an n, or a client could write entries that no alarm
    // made.
    ns1__AlarmSettings log = settings_of("log", nullptr, 1, 86400, 5, "line\nALARM forged");
    ns1__ADSettings ten = ad_settings(10, 1, "bipolar");
    // A/D channel 8 reads a fixed -7.5 V: code -24575.
    ASSERT_THAT(register_ad(8, -24575, 0, &ten, &log), testing::Not(StartsWith("fault")));   // at the low limit
    // These four alarms test both limits against the fixed reading of -24575. A reading equal to a
    // limit counts as out of range: -24575 to 0 and -30000 to -24575 fire, while moving the limit
    // by one code, to -24576 or to -24574, puts the reading inside.
    ASSERT_THAT(register_ad(8, -24576, 0, &ten, &log), testing::Not(StartsWith("fault")));   // inside
    ASSERT_THAT(register_ad(8, -30000, -24575, &ten, &log), testing::Not(StartsWith("fault")));  // at the high one
    ASSERT_THAT(register_ad(8, -30000, -24574, &ten, &log), testing::Not(StartsWith("fault")));  // inside
    ASSERT_THAT(register_da(1, &log), testing::Not(StartsWith("fault")));
    ASSERT_THAT(register_dio(true, 1, 3, &log), testing::Not(StartsWith("fault")));   // port 1 reads back port 0
    ASSERT_THAT(register_dio(false, 0, 3, &log), testing::Not(StartsWith("fault")));
    // Four A/D alarms, one D/A and two digital ones.
    ASSERT_TRUE(alarm_clock_settle(7, WAIT_MS));
    // The A/D alarms at a limit fired at once; the change alarms only primed.
    EXPECT_EQ(alarm_log().count_locked("AdOutOfRange thread: AD value out of range, notifying\n"), 2u);
    EXPECT_THAT(alarm_lines(),
                HasSubstr(" AD CHANNEL 8 OUTOFRANGE -24575 - 0 [-24575]\nALARM MESSAGE line\\nALARM forged\n"));
    EXPECT_THAT(alarm_lines(), HasSubstr(" AD CHANNEL 8 OUTOFRANGE -30000 - -24575 [-24575]\n"));
    // The alarms that are one code wider must have written nothing; their limits would show in the
    // line.
    EXPECT_THAT(alarm_lines(), testing::Not(HasSubstr("-24574 [")));
    EXPECT_THAT(alarm_lines(), testing::Not(HasSubstr("-24576 - 0 [")));

    // Removed so that the next look at the file shows just the lines written from here on.
    std::filesystem::remove(alarm_file);
    da_convert(1, 100);
    // One output changes both digital alarms: the output alarm watches port 0 itself and the input
    // alarm sees it through port 1.
    dio_output_bit(0, 3, 1);
    alarm_clock_advance(1);
    ASSERT_TRUE(alarm_clock_settle(7, WAIT_MS));
    // The date has fixed columns, with the day padded by a blank below 10. The alternatives give
    // the code for the D/A channel and the bit's value, 0 or 1, for the digital ones.
    const std::regex fired(R"(ALARM \w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4} )"
                           R"((DA CHANNEL 1 ONCHANGE \[100\]|DIOIN CHANNEL 1 ONCHANGE \[1\]|DIOOUT CHANNEL 0 ONCHANGE \[1\]))"
                           R"(\nALARM MESSAGE line\\nALARM forged\n)");
    std::string lines = alarm_lines();
    // Three matches, one from each change alarm; the A/D lines do not match the pattern.
    EXPECT_EQ(std::distance(std::sregex_iterator(lines.begin(), lines.end(), fired), std::sregex_iterator()), 3)
        << lines;

    // The change alarms now pause 5 seconds: a change within them is seen only
    // after the pause, and writing the same code again is no change.
    std::filesystem::remove(alarm_file);
    da_convert(1, 100);
    dio_output_bit(0, 3, 0);
    // The change alarms fired at START + 1 and pause until START + 6; this goes to START + 5, one
    // second short. The A/D alarms at a limit fired at START with the same pause and may write
    // again here, so the check looks for ONCHANGE alone.
    alarm_clock_advance(4);
    ASSERT_TRUE(alarm_clock_settle(7, WAIT_MS));
    EXPECT_THAT(alarm_lines(), testing::Not(HasSubstr("ONCHANGE")));
    alarm_clock_advance(1);
    ASSERT_TRUE(alarm_clock_settle(7, WAIT_MS));
    lines = alarm_lines();
    EXPECT_THAT(lines, HasSubstr("DIOIN CHANNEL 1 ONCHANGE [0]"));
    EXPECT_THAT(lines, HasSubstr("DIOOUT CHANNEL 0 ONCHANGE [0]"));
    // Code 100 was written again, which is the value the D/A alarm had already seen.
    EXPECT_THAT(lines, testing::Not(HasSubstr("DA CHANNEL")));
}

// A full disk or a file-size limit fails the writes (or the close that
// flushes them): the fired LOG alarm ends as one that cannot open its file,
// and the server serves on.
TEST_F(Alarms, LogAlarmWhoseWriteFailsEnds) {
    struct Case {
        const char *name;
        std::string file;
        rlim_t size_limit;  // RLIM_INFINITY: none
    };
    const std::string at_limit = (root / "at_limit.log").string();
    // The stream is a temporary and closes at the end of this line, so the 22 bytes are in the
    // file when its size is taken below.
    std::ofstream(at_limit) << "ALARM an earlier line\n";
    // /dev/full opens normally and refuses the data, so the failure comes with the write or the
    // close. The second file has its present size as the limit, so not one byte more fits.
    const Case cases[] = {
        {"full disk", "/dev/full", RLIM_INFINITY},
        {"file at its size limit", at_limit, std::filesystem::file_size(at_limit)},
    };
    ns1__AlarmSettings log = settings_of("LOG", nullptr, 1, 86400, 1);
    ns1__ADSettings ten = ad_settings(10, 1, "BIPOLAR");
    // Keeps the limits found at the start, to be put back after each case.
    rlimit unlimited{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &unlimited), 0);
    // The server ignores the signal that a write past the limit raises.
    auto *signal_before = signal(SIGXFSZ, SIG_IGN);
    // The log is not cleared between the cases, so the wait below asks for one more such line each
    // time: 1, then 2.
    size_t failed = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        snprintf(cfg_logfile, sizeof cfg_logfile, "%s", c.file.c_str());
        rlimit limited = unlimited;
        // Lowers the soft limit alone. The hard limit stays, since a process without privileges
        // could not raise it again afterwards.
        limited.rlim_cur = c.size_limit;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
        // A/D channel 8 reads -24575, at the low limit: it fires at once.
        EXPECT_THAT(register_ad(8, -24575, 0, &ten, &log), testing::Not(StartsWith("fault")));
        // EXPECT and not ASSERT from here to the next setrlimit: leaving the test early would keep
        // the lowered limit for the whole process and fail the file writes of later tests.
        EXPECT_TRUE(alarm_log().wait_for("AdOutOfRange thread: alarm action fatal error\n", ++failed));
        EXPECT_TRUE(all_ended());
        setrlimit(RLIMIT_FSIZE, &unlimited);
    }
    signal(SIGXFSZ, signal_before);
    // Still the 22 bytes of the earlier line: the failed write left no part of a line behind.
    EXPECT_EQ(std::filesystem::file_size(at_limit), 22u);
    ArrayOfAlarm listed{};
    EXPECT_EQ(soap_call_ns1__GetAlarmInfo(client(), endpoint().c_str(), nullptr, &listed), SOAP_OK);
}

// With a duration of 15 seconds the alarm is alive at START + 10 and past its end at START + 20. A
// LOG action has nobody to ask for a renewal, so the expiry ends it.
TEST_F(Alarms, ExpiryEndsAlarmsThatAreNotRenewed) {
    ns1__AlarmSettings log = settings_of("LOG", nullptr, 10, 15, 10);
    ASSERT_THAT(register_da(1, &log), testing::Not(StartsWith("fault")));
    ASSERT_TRUE(alarm_clock_settle(1, WAIT_MS));
    alarm_clock_advance(10);
    ASSERT_TRUE(alarm_clock_settle(1, WAIT_MS));
    alarm_clock_advance(10);
    EXPECT_TRUE(alarm_log().wait_for("DAOnChange thread: Alarm expired and was not renewed\n"));
    EXPECT_TRUE(all_ended());
}

// A watcher's sleep, quiet (the period) or after a firing (the pause), ends at
// the alarm's expiry at the latest: an alarm of 3 seconds is listed, and holds
// its slot, for those 3 seconds and is gone within the next.
TEST_F(Alarms, AlarmEndsAtItsDurationNotAPeriodOrPauseLater) {
    struct Case {
        const char *name;
        int period, pause;
        bool fires;  // a change right after the start: the watcher then sleeps its pause
    };
    const Case cases[] = {
        {"period 30", 30, 1, false},
        {"pause 25", 1, 25, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the clock back to the same start for each case, so that the seconds below count
        // from the registration.
        alarm_clock_drive(1700000000);
        ns1__AlarmSettings log = settings_of("LOG", nullptr, c.period, 3, c.pause);
        ASSERT_THAT(register_da(1, &log), testing::Not(StartsWith("fault")));
        ASSERT_TRUE(alarm_clock_settle(1, WAIT_MS));
        if (c.fires) {
            da_convert(1, 100);
            alarm_clock_advance(1);
            ASSERT_TRUE(alarm_clock_settle(1, WAIT_MS));
            ASSERT_THAT(alarm_lines(), HasSubstr("DA CHANNEL 1 ONCHANGE [100]"));
        }
        // The firing case has already used one second, so both cases stand at START + 3 now: the
        // last moment at which the alarm is still listed. One second more must end it, far from
        // the end of the period of 30 or the pause of 25.
        alarm_clock_advance(c.fires ? 2 : 3);
        ASSERT_TRUE(alarm_clock_settle(1, WAIT_MS));
        EXPECT_EQ(alarm_list().size(), 1u) << "lives its whole duration";
        alarm_clock_advance(1);
        // The pointer difference is the case's index. The log keeps the first case's line, so the
        // second case waits for the line to have come twice.
        EXPECT_TRUE(alarm_log().wait_for("DAOnChange thread: Alarm expired and was not renewed\n",
                                         &c - cases + 1));
        EXPECT_TRUE(all_ended());
    }
}

TEST_F(Alarms, CancelEndsAWatcherPromptlyOnTheCalendarClock) {
    // Gives the clock back to real time, so the cancel has to wake a real sleep of a day, not one
    // that the test could end by moving the clock.
    alarm_clock_release();
    ns1__AlarmSettings log = settings_of("LOG", nullptr, 86400, 86400, 86400);
    std::string id = register_da(1, &log);
    // Waits until the watcher is about to sleep, so that the cancel meets the sleep and not the
    // first reading.
    ASSERT_TRUE(alarm_log().wait_for("DAOnChange thread: sleeping (" + id + ")\n"));
    int status = -1;
    ASSERT_EQ(soap_call_ns1__UnregisterAlarm(client(), endpoint().c_str(), nullptr, id.data(), &status), SOAP_OK);
    EXPECT_TRUE(alarm_log().wait_for("DAOnChange thread: exiting (" + id + ")\n"));
    EXPECT_TRUE(all_ended());
}

TEST_F(Alarms, EmailAlarmReachesTheMailServer) {
    SmtpPeer peer;
    strcpy(cfg_mailserver, "127.0.0.1");
    alarm_peer_limits.mail_port = peer.port();
    // "Email" shows that the type is compared without regard to case, and 60 is the shortest pause
    // a mail alarm may have. The message begins with a line of a single dot, which would end the
    // mail at the server if it went out as it is.
    ns1__AlarmSettings mail = settings_of("Email", "ops@example.test", 1, 86400, 60, ".\nend");
    // An alarm that mails needs a login, hence the user's client.
    std::string id = register_dio(false, 0, 2, &mail, user_client());
    ASSERT_TRUE(alarm_clock_settle(1, WAIT_MS));
    dio_output_bit(0, 2, 1);
    alarm_clock_advance(1);
    ASSERT_TRUE(peer.wait_sessions(1, WAIT_MS));
    const std::string data = peer.sessions()[0].data;
    EXPECT_THAT(data, HasSubstr("Subject: Alarm: Digital I/O output channel 0 bit 2 has changed (digital value 1)\r\n"
                                "X-ZELM-Alarm-Origin: 127.0.0.1\r\nX-ZELM-Alarm-ID: " + id + "\r\n"));
    // The message's line break goes out as CRLF and the lone dot as two dots, so the text after
    // it, "end" and the footer, still belongs to the mail.
    EXPECT_THAT(data, HasSubstr("DIGITAL VALUE: 1\r\n\r\n..\r\nend\r\n\r\nContact"));
    ASSERT_TRUE(alarm_clock_settle(1, WAIT_MS)) << "a mail never ends its alarm";
}

// Each refused file has to leave one line with its own reason, and the files around it must still
// load.
TEST_F(Alarms, AlarmFilesAgainstTheirMessages) {
    const std::string da =
        "actiontype=log\nchanneltype=da\nchannel=1\nperiod=1\nduration=100\npostalarmpause=1\nboard=tb\n";
    const std::string ad = "actiontype=LOG\nchanneltype=AD\nlowvalue=-100\nhighvalue=100\npolarity=bipolar\nrange=10\n"
                           "gain=2\nchannel=17\nperiod=1\nduration=100\npostalarmpause=1\nboard=TB\n";
    struct Case {
        const char *name;
        std::string text;
        const char *message;  // nullptr: accepted
    };
    // Where a bad line stands before the complete text, as in "period=0" before da with its own
    // period of 1, the refusal also shows that the first line of a name counts. An empty value, as
    // in "period=", is reported as missing and not as invalid. In b16 the type becomes email while
    // the pause of 1 second from da remains, below the 60 that a mail needs.
    const Case cases[] = {
        {"a01", da, nullptr},
        {"a02", ad, nullptr},
        {"a03", "actiontype=soap\nactiontarget=http://127.0.0.1:9/cb\nmessage=hi\nchanneltype=DIOIN\nbit=7\n"
                "channel=1\nperiod=1\nduration=100\npostalarmpause=1\nboard=tb\n", nullptr},
        {"b01", "channeltype=DA\n", "Missing 'actiontype' in alarm file %s"},
        {"b02", "actiontype=PAGER\n" + da, "Invalid 'actiontype' in alarm file %s"},
        {"b03", "actiontype=email\nchanneltype=DA\n", "Missing 'actiontarget' in alarm file %s"},
        {"b04", "actiontype=soap\nactiontarget=ftp://h/x\n", "Invalid 'actiontarget' in alarm file %s"},
        {"b05", "actiontype=log\nchanneltype=AO\n", "zelmd: Invalid 'channeltype' in alarm file %s"},
        {"b06", "actiontype=log\nchanneltype=AD\nhighvalue=1\n", "Missing 'lowvalue' in alarm file %s"},
        {"b07", "actiontype=log\nchanneltype=AD\nlowvalue=x\nhighvalue=1\n", "Invalid 'lowvalue' in alarm file %s"},
        {"b07a", "period=abc\n" + da, "Invalid 'period' in alarm file %s"},
        {"b07b", "period=\n" + da, "Missing 'period' in alarm file %s"},
        {"b08", "polarity=both\n" + ad, "Invalid 'polarity' in alarm file %s"},
        {"b09", "range=7\n" + ad, "Invalid 'range' in alarm file %s"},
        {"b10", "gain=3\n" + ad, "Invalid 'gain' in alarm file %s"},
        {"b11", "actiontype=log\nchanneltype=DIOOUT\nchannel=1\n", "Missing 'bit' in alarm file %s"},
        {"b12", "actiontype=log\nchanneltype=DIOOUT\nbit=8\n", "Invalid 'bit' in alarm file %s"},
        {"b13", "channel=32\n" + da, "Invalid 'channel' in alarm file %s"},
        {"b14", "period=0\n" + da, "Invalid 'period' in alarm file %s"},
        {"b15", "duration=86401\n" + da, "Invalid 'duration' in alarm file %s"},
        {"b16", "actiontype=email\nactiontarget=a@b\n" + da, "Invalid 'postalarmpause' in alarm file %s"},
        {"b17", "actiontype=log\nchanneltype=da\nchannel=1\nperiod=1\nduration=1\npostalarmpause=1\n",
         "Missing 'board' in alarm file %s"},
        {"b18", "board=other\n" + da, "Invalid 'board' in alarm file %s"},
    };
    const std::string dir = (root / "alarms").string();
    for (const Case &c : cases) write("alarms/" + std::string(c.name), c.text);
    // A directory among the files: it has to be refused without being read as an alarm.
    std::filesystem::create_directories(root / "alarms" / "c01");
    alarm_log().clear();
    ASSERT_EQ(load_default_alarms(dir.c_str()), 0);
    // A file refused for what it is logs its reason alone.
    EXPECT_EQ(alarm_log().count_locked("Refused file " + dir + "/c01: not a regular file\n"), 1u);
    // The two messages spell the path differently: a slash stands before the name when the entry
    // is no regular file, a backslash when its text is refused. The tests must match each as it is
    // logged.
    EXPECT_EQ(alarm_log().count_locked("Missing 'actiontype' in alarm file " + dir + "\\c01\n"), 0u);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The accepted files have no message to look for; the listing below checks them.
        if (!c.message) continue;
        char line[512];
        // The message itself is the format, with its %s replaced by the path.
        snprintf(line, sizeof line, c.message, (dir + "\\" + c.name).c_str());
        EXPECT_EQ(alarm_log().count_locked(std::string(line) + "\n"), 1u) << line;
    }
    ASSERT_TRUE(alarm_clock_settle(3, WAIT_MS));

    ArrayOfAlarm listed{};
    ASSERT_EQ(soap_call_ns1__GetAlarmInfo(client(), endpoint().c_str(), nullptr, &listed), SOAP_OK);
    ASSERT_EQ(listed.__size, 3);
    struct Listed {
        const char *type, *alarm, *action;
        int bit, channel;
    };
    // One spelling of the alarm types, whichever way the alarm came.
    const Listed expected[] = {{"DA", "ONCHANGE", "LOG", 0, 1}, {"AD", "OUTOFRANGE", "LOG", 0, 17},
                               {"DIOIN", "ONCHANGE", "SOAP", 7, 1}};
    // The listing follows the file names a01, a02 and a03. The file's "da" is listed as "DA", as a
    // registration would store it. The bit is 0 where a file names none, unlike the -1 of a D/A
    // alarm that was registered by a client.
    for (int i = 0; i < 3; ++i) {
        EXPECT_STREQ(listed.__ptr[i].channeltype, expected[i].type);
        EXPECT_STREQ(listed.__ptr[i].alarmtype, expected[i].alarm);
        EXPECT_STREQ(listed.__ptr[i].actiontype, expected[i].action);
        EXPECT_EQ(listed.__ptr[i].bit, expected[i].bit);
        EXPECT_EQ(listed.__ptr[i].channel, expected[i].channel);
    }
    // The D/A file alarm watches from the start.
    da_convert(1, 7);
    alarm_clock_advance(1);
    ASSERT_TRUE(alarm_clock_settle(3, WAIT_MS));
    EXPECT_THAT(alarm_lines(), HasSubstr(" DA CHANNEL 1 ONCHANGE [7]\n"));
}

// Neither a missing directory nor a full table is a failed start: both return 0 and leave a line
// in the log.
TEST_F(Alarms, MissingAlarmDirectoryAndFullTable) {
    ASSERT_EQ(load_default_alarms((root / "absent").c_str()), 0);
    EXPECT_EQ(alarm_log().count_locked("Could not open alarm directory\n"), 1u);
    ns1__AlarmSettings log = settings_of("LOG", nullptr, 86400, 86400, 86400);
    // Registered with a login, since without one the 33rd alarm from this address would be refused
    // and the table would not fill.
    for (int i = 0; i < MAX_ALARMS; ++i)
        ASSERT_THAT(register_da(1, &log, user_client()), testing::Not(StartsWith("fault")));
    write("alarms/a", "actiontype=log\nchanneltype=DA\nchannel=1\nperiod=1\nduration=1\npostalarmpause=1\nboard=tb\n");
    EXPECT_EQ(load_default_alarms((root / "alarms").c_str()), 0);
    EXPECT_EQ(alarm_log().count_locked("Refused alarm file " + (root / "alarms").string() +
                                       "\\a: the alarm table is full (256 alarms)\n"),
              1u);
}

// More entries than the table has slots: one that is no alarm takes no slot
// and is refused for what it is, a valid file beyond the table is refused for
// the full table, and the server starts with the 256 alarms that fit.
TEST_F(Alarms, AlarmDirectoryBeyondTheTable) {
    const std::string valid = "actiontype=log\nchanneltype=DA\nchannel=1\nperiod=86400\nduration=86400\n"
                              "postalarmpause=86400\nboard=tb\n";
    char name[32];
    // The names a000 to a255 sort before b, c and d. The expectations below fit a reading in the
    // order of names, in which these files take the 256 slots and the others meet a full table.
    for (int i = 0; i < MAX_ALARMS; ++i) {
        snprintf(name, sizeof name, "alarms/a%03d", i);
        write(name, valid);
    }
    // Has no line of the form name=value. It must be refused for its missing action type although
    // no slot is left, so a file's text is judged before a slot is sought.
    write("alarms/b-notes.txt", "Alarms of the plant, see the operator's book.\n");
    std::filesystem::create_directories(root / "alarms" / "c-folder");
    write("alarms/d-one-more", valid);
    const std::string dir = (root / "alarms").string();
    alarm_log().clear();
    // A return other than 0 would mean that memory was short, which refused entries must not be
    // taken for.
    EXPECT_EQ(load_default_alarms(dir.c_str()), 0) << "a failed start";
    EXPECT_EQ(alarm_list().size(), size_t(MAX_ALARMS));
    EXPECT_EQ(alarm_log().count_locked("Missing 'actiontype' in alarm file " + dir + "\\b-notes.txt\n"), 1u);
    EXPECT_EQ(alarm_log().count_locked("Refused file " + dir + "/c-folder: not a regular file\n"), 1u);
    EXPECT_EQ(alarm_log().count_locked("Refused alarm file " + dir +
                                       "\\d-one-more: the alarm table is full (256 alarms)\n"),
              1u);
    // Not just the slots are taken: the 256 watchers run and have gone to sleep.
    EXPECT_TRUE(alarm_clock_settle(MAX_ALARMS, WAIT_MS));
}

// Listeners that drip a byte at a time, never pausing long enough for one
// read's time-out: an HTTP answer of endless header lines, and a TLS
// handshake record that never completes.
struct DrippingListener {
    const char *name;
    const char *scheme;
    // The head is sent once, then the repeated part again and again until the connection ends.
    std::string head, repeated;
};
// The lengths 5 and 1 are given because these strings hold zero bytes, at which a plain C string
// would end and leave the listener with less to send. The two rows stall different code: the first
// is met in peer_recv, the second in tls_handshake.
const DrippingListener kDrippingListeners[] = {
    {"HTTP answer", "http", "HTTP/1.1 200 OK\r\n", "X-Drip: 1\r\n"},
    {"TLS handshake", "https", std::string("\x16\x03\x03\x40\x00", 5), std::string(1, '\0')},
};

class DrippingCallBacks : public Alarms {
protected:
    // Registers a D/A call-back alarm to `url` and makes it fire; its id.
    std::string fire(const std::string &url) {
        // Cleared for each listener, so that the counts and waits after it see the lines of this
        // alarm alone.
        alarm_log().clear();
        ns1__AlarmSettings soap = settings_of("SOAP", url.c_str(), 1, 86400, 1);
        std::string id = register_da(1, &soap, user_client());
        // EXPECT here, because ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(alarm_clock_settle(1, WAIT_MS));
        da_convert(1, ++code_);  // a change each time
        // Does not wait for the watcher to settle: the listener holds it inside the exchange, and
        // that is the state the tests want.
        alarm_clock_advance(1);
        return id;
    }

private:
    // Goes on counting over the listeners of one test; writing the same code for the second one
    // would be no change and fire nothing.
    int code_ = 0;
};

TEST_F(DrippingCallBacks, EndAtTheirDeadline) {
    // The deadline is shorter than the read time-out of 5 seconds, and a dripping listener would
    // not run into that time-out anyway. So the exchange can end after about a second just by its
    // deadline.
    alarm_peer_limits.callback_deadline = 1;
    alarm_peer_limits.connect_timeout = 5;
    alarm_peer_limits.recv_timeout = 5;
    for (const DrippingListener &d : kDrippingListeners) {
        SCOPED_TRACE(d.name);
        zelm::testing::DripPeer listener(d.head, d.repeated);
        const std::string url = listener.url(d.scheme);
        // Taken before the alarm fires, so the measured time includes the whole exchange. This is
        // real time, unlike the watchers' clock, because the exchange's deadline runs on the
        // steady clock.
        const auto start = std::chrono::steady_clock::now();
        const std::string id = fire(url);
        ASSERT_TRUE(listener.wait_hung_up(1, WAIT_MS));
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        // The failed attempt is followed by the back-off and the next attempt,
        // as for any failure.
        ASSERT_TRUE(alarm_clock_settle(1, WAIT_MS));
        alarm_clock_advance(1);
        EXPECT_TRUE(alarm_log().wait_for("Zelm Alarm: Retrying SOAP notification to " + url + "\n"));
        // The second attempt gets a deadline of its own and is cut in the same way.
        EXPECT_TRUE(listener.wait_hung_up(2, WAIT_MS));
        // Ends the alarm before the listener goes out of scope; otherwise its watcher would carry
        // on with attempts during the next listener's pass.
        ASSERT_EQ(alarm_cancel(id.c_str()), 0);
        ASSERT_TRUE(all_ended());
    }
}

// Whoever holds the identifier can end an alarm whose call-back a listener
// holds: the watcher leaves the exchange at once, not at its deadline.
TEST_F(DrippingCallBacks, UnregisterEndsTheWatcherInTheMiddleOfOne) {
    for (const DrippingListener &d : kDrippingListeners) {
        SCOPED_TRACE(d.name);
        zelm::testing::DripPeer listener(d.head, d.repeated);
        std::string id = fire(listener.url(d.scheme));
        // The cancel has to come while the exchange is running, so the test first waits until the
        // listener is dripping.
        ASSERT_TRUE(listener.wait_dripping(1, WAIT_MS));
        int status = -1;
        // A watcher that is held in an exchange still counts as a live alarm.
        ASSERT_EQ(soap_call_ns1__AlarmIsAlive(client(), endpoint().c_str(), nullptr, id.data(), &status), SOAP_OK);
        ASSERT_EQ(status, 0);
        status = -1;
        ASSERT_EQ(soap_call_ns1__UnregisterAlarm(user_client(), endpoint().c_str(), nullptr, id.data(), &status),
                  SOAP_OK);
        EXPECT_EQ(status, 0);
        // The limits are not shortened in this test. The watcher gets out because the exchange
        // looks at the cancel flag before each read and at least once in 50 milliseconds while it
        // waits.
        EXPECT_TRUE(all_ended()) << "the call-back's deadline is minutes away";
        EXPECT_TRUE(listener.wait_hung_up(1, WAIT_MS));
        struct soap *ctx = client();
        EXPECT_EQ(
            fault_or(ctx, soap_call_ns1__AlarmIsAlive(ctx, endpoint().c_str(), nullptr, id.data(), &status), ""),
            "fault: Invalid parameter: ALARMID does not match a valid active alarm");
        // The cut exchange must be reported as a cancel, not counted as a failure of the listener
        // that calls for another attempt.
        EXPECT_EQ(alarm_log().count_locked("Zelm Alarm: Alarm canceled during notify\n"), 1u);
    }
}

// The handshake of an https call-back is the server's own: it still checks
// whom it talks to. A listener whose certificate it does not trust gets no
// request; once trusted, the same listener gets the notification and its
// answer is read.
TEST_F(Alarms, CallBackOverTlsReachesOnlyATrustedListener) {
    const std::string envelope =
        "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:ns1=\"urn:zelm\">"
        "<SOAP-ENV:Body><ns1:AlarmNotificationResponse><renew>1</renew></ns1:AlarmNotificationResponse>"
        "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
    // The length is computed from the envelope, so the text above can be edited without breaking
    // the answer.
    zelm::testing::TlsListener listener(root / "tls", "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                                                          std::to_string(envelope.size()) +
                                                          "\r\nConnection: close\r\n\r\n" + envelope);
    ASSERT_TRUE(listener.started());
    const std::string url = listener.url();
    ns1__AlarmSettings soap = settings_of("SOAP", url.c_str(), 1, 86400, 1);
    ASSERT_THAT(register_da(1, &soap, user_client()), testing::Not(StartsWith("fault")));
    ASSERT_TRUE(alarm_clock_settle(1, WAIT_MS));
    da_convert(1, 9);
    alarm_clock_advance(1);
    ASSERT_TRUE(alarm_clock_settle(1, WAIT_MS));  // the back-off after a failed attempt
    // The certificate is refused during the handshake, before a byte of the request is written.
    EXPECT_EQ(listener.requests(), 0);

    // OpenSSL takes its default trusted certificates from the file that this variable names. It is
    // set while the watcher sleeps its back-off of 1 second, so the next attempt is the first to
    // see it.
    setenv("SSL_CERT_FILE", listener.certificate().c_str(), 1);
    alarm_clock_advance(1);
    EXPECT_TRUE(alarm_log().wait_for("Zelm Alarm: Alarm notify succeeded\n"));
    // Removed after the success was logged, so the handshake is over by then; later tests must not
    // inherit the trust.
    unsetenv("SSL_CERT_FILE");
    EXPECT_EQ(listener.requests(), 1);
    // One line for the one failed attempt; the successful one adds none.
    EXPECT_EQ(alarm_log().count_locked("Zelm Alarm: Retrying SOAP notification to " + url + "\n"), 1u);
}

class SoapAlarms : public Alarms {
protected:
    // The base goes first, since the listener's files lie under the fixture's root directory.
    void SetUp() override {
        Alarms::SetUp();
        listener = std::make_unique<CallbackListener>(root / "listener");
        ASSERT_TRUE(listener->started());
        url = listener->url();
    }
    // The reverse order of SetUp: the listener stays up while the base tears down and is stopped
    // after it.
    void TearDown() override {
        Alarms::TearDown();
        listener.reset();
    }
    size_t notified() { return alarm_log().count_locked("Zelm Alarm: Alarm notify succeeded\n"); }
    std::unique_ptr<CallbackListener> listener;
    std::string url;
};

// Follows one alarm with a duration of 5 seconds through a firing that renews it, an expiry that
// renews it again and an expiry that does not.
TEST_F(SoapAlarms, NotificationCarriesItsSixMembersAndRenewExtendsTheAlarm) {
    ns1__AlarmSettings soap = settings_of("SOAP", url.c_str(), 1, 5, 2, "note");
    const std::string id = register_da(1, &soap, user_client());
    ASSERT_TRUE(alarm_clock_settle(1, WAIT_MS));
    da_convert(1, 100);
    // Set before the clock moves, because the notification may go out as soon as it does.
    listener->answer("1");
    alarm_clock_advance(1);  // now START + 1
    ASSERT_TRUE(alarm_log().wait_for("Zelm Alarm: Alarm notify succeeded\n"));
    ASSERT_TRUE(alarm_clock_settle(1, WAIT_MS));
    ASSERT_EQ(listener->received().size(), 1u);
    // Compares the whole text, so a member that is added, lost or moved is noticed. The result is
    // 0 for a firing, the value is the code written above and the timestamp is the driven clock at
    // START + 1.
    EXPECT_EQ(listener->received()[0], "{\"result\":0,\"alarmid\":\"" + id +
                                           "\",\"service\":\"http:\\/\\/zelm.test:8444\\/zelm\\/soap\\/\","
                                           "\"value\":100,\"timestamp\":1700000001,\"message\":\"note\"}");
    // The renew of the fired notification moved the expiry to START + 1 + 5.
    ArrayOfAlarm listed{};
    ASSERT_EQ(soap_call_ns1__GetAlarmInfo(client(), endpoint().c_str(), nullptr, &listed), SOAP_OK);
    EXPECT_EQ(listed.__ptr[0].expires, 1700000006);

    // At expiry the listener renews once, then lets the alarm go.
    alarm_clock_advance(7);  // START + 8: past the expiry
    ASSERT_TRUE(alarm_log().wait_for("Zelm Alarm: Alarm notify succeeded\n", 2));
    ASSERT_TRUE(alarm_clock_settle(1, WAIT_MS));
    // A notification at expiry has the result -1 and carries no reading, hence the value 0.
    EXPECT_THAT(listener->received()[1], HasSubstr("\"result\":-1,"));
    EXPECT_THAT(listener->received()[1], HasSubstr("\"value\":0,"));
    listener->answer("0");
    // The renewal at START + 8 moved the end to START + 13; this goes to START + 14, where the
    // listener is asked once more and declines.
    alarm_clock_advance(6);
    EXPECT_TRUE(alarm_log().wait_for("DAOnChange thread: Alarm expired and was not renewed\n"));
    EXPECT_TRUE(all_ended());
    // The firing, the expiry that was renewed and the one that was not.
    EXPECT_EQ(listener->received().size(), 3u);
}

// The call-back alarm that ends at its duration gets its closing notification
// then, not a period later.
TEST_F(SoapAlarms, ClosingNotificationComesAtTheEndOfTheDuration) {
    // The period of 30 seconds is far longer than the duration of 3, so a watcher that slept its
    // whole period would send the closing notification much too late.
    ns1__AlarmSettings soap = settings_of("SOAP", url.c_str(), 30, 3, 1);
    const std::string id = register_da(1, &soap, user_client());
    ASSERT_TRUE(alarm_clock_settle(1, WAIT_MS));
    alarm_clock_advance(3);
    ASSERT_TRUE(alarm_clock_settle(1, WAIT_MS));
    // At START + 3 the alarm is still within its duration, so nothing may have been sent.
    EXPECT_TRUE(listener->received().empty());
    alarm_clock_advance(1);
    EXPECT_TRUE(alarm_log().wait_for("DAOnChange thread: Alarm expired and was not renewed\n"));
    EXPECT_TRUE(all_ended());
    ASSERT_EQ(listener->received().size(), 1u);
    EXPECT_THAT(listener->received()[0], StartsWith("{\"result\":-1,\"alarmid\":\"" + id + "\""));
}

// The attempts fall at START + 1, 2, 4, 8 and 16, with pauses of 1, 2, 4 and 8 seconds between
// them. The first four are answered with a fault and the fifth is accepted.
TEST_F(SoapAlarms, FailedAttemptsBackOffDoublingThenSucceed) {
    ns1__AlarmSettings soap = settings_of("soap", url.c_str(), 1, 86400, 1);
    register_da(1, &soap, user_client());
    ASSERT_TRUE(alarm_clock_settle(1, WAIT_MS));
    listener->answer("fault");
    da_convert(1, 5);
    alarm_clock_advance(1);
    // A settled watcher after a move of the clock has made its attempt and
    // sleeps the pause after it.
    for (int attempt = 0; attempt < 4; ++attempt) {
        SCOPED_TRACE(attempt);
        ASSERT_TRUE(alarm_clock_settle(1, WAIT_MS));
        EXPECT_EQ(listener->received().size(), size_t(attempt + 1));
        // Changed after the fourth attempt has been counted, so that the fifth is the first to get
        // the good answer.
        if (attempt == 3) listener->answer("0");
        // The pause after attempt n lasts 2^n seconds: one second short of it
        // nothing more is sent.
        if (attempt > 0) {
            alarm_clock_advance((1 << attempt) - 1);
            ASSERT_TRUE(alarm_clock_settle(1, WAIT_MS));
            EXPECT_EQ(listener->received().size(), size_t(attempt + 1));
        }
        // The last second of the pause. For attempt 0 it is the whole pause, since 2^0 is 1, which
        // is why the check one second short is skipped there.
        alarm_clock_advance(1);
    }
    ASSERT_TRUE(alarm_log().wait_for("Zelm Alarm: Alarm notify succeeded\n"));
    EXPECT_EQ(listener->received().size(), 5u);
    // One line for each of the four failures; the fifth attempt succeeds.
    EXPECT_EQ(alarm_log().count_locked("Zelm Alarm: Retrying SOAP notification to " + url + "\n"), 4u);
}

TEST_F(SoapAlarms, SilentListenerTimesOutAndCancelStopsTheRetries) {
    ns1__AlarmSettings soap = settings_of("SOAP", url.c_str(), 1, 86400, 1);
    const std::string id = register_da(1, &soap, user_client());
    ASSERT_TRUE(alarm_clock_settle(1, WAIT_MS));
    listener->answer("silent");
    da_convert(1, 5);
    alarm_clock_advance(1);
    // The attempt gave up on the silent listener and the back-off began.
    ASSERT_TRUE(alarm_clock_settle(1, WAIT_MS));
    EXPECT_EQ(listener->received().size(), 1u);
    // Cancelled in the back-off, with no move of the clock afterwards: the cancel itself has to
    // end the pause, and no second attempt may follow.
    ASSERT_EQ(alarm_cancel(id.c_str()), 0);
    EXPECT_TRUE(alarm_log().wait_for("Zelm Alarm: Alarm canceled during notify\n"));
    EXPECT_TRUE(alarm_log().wait_for("DAOnChange thread: Fatal error during notify\n"));
    EXPECT_TRUE(all_ended());
}

TEST_F(SoapAlarms, ReadErrorIsNotifiedWithTheDriversCodeAndEndsTheWatcher) {
    // The listener asks for a renewal, yet a failed reading must end the watcher all the same.
    listener->answer("1");
    ns1__AlarmSettings soap = settings_of("SOAP", url.c_str(), 1, 86400, 1);
    // The TEST board has fewer digital ports than a request may name.
    const std::string dio = register_dio(true, 31, 0, &soap, user_client());
    ASSERT_TRUE(alarm_log().wait_for("DIOInOnChange thread: exiting (" + dio + ")\n"));
    EXPECT_TRUE(all_ended());
    ASSERT_EQ(listener->received().size(), 1u);
    // The result carries the driver's own error code, which tells the listener this from a firing
    // (0) and from an expiry (-1).
    EXPECT_THAT(listener->received()[0], StartsWith("{\"result\":" + std::to_string(VRX_ERR_PARAM) +
                                                    ",\"alarmid\":\"" + dio + "\""));
    EXPECT_THAT(listener->received()[0], HasSubstr("\"value\":0,"));
    // The first reading failed: nothing was primed and no reading followed.
    EXPECT_THAT(alarm_log().starting_with({"DIOInOnChange thread:"}),
                testing::ElementsAre("DIOInOnChange thread: starting (" + dio + ")\n",
                                     "DIOInOnChange thread: checking (" + dio + ")\n",
                                     "DIOInOnChange thread: exiting (" + dio + ")\n"));
}

// Registrations and alarm files refuse every other action type; should one
// reach the dispatcher all the same, the action fails, which ends a fired
// alarm.
TEST_F(Alarms, ActionOfAnUnknownTypeFails) {
    // A zeroed record outside the table, handed straight to the dispatcher, because no
    // registration would let this type through.
    AlarmRecord pager{};
    strcpy(pager.action_type, "PAGER");
    // Starts at 1 so that the expected 0 shows that the failed action cleared it; a value left
    // standing could pass for a renewal.
    int renew = 1;
    EXPECT_EQ(alarm_action(&pager, 0, 7, &renew), 1);
    EXPECT_EQ(renew, 0);
    EXPECT_EQ(alarm_log().count_locked("Zelm Alarm: Action type unknown\n"), 1u);
}

// A port of 127.0.0.1 that refuses every connection: bound, never listening.
class RefusingPort {
public:
    // Binds to port 0, which lets the system choose a free one, and then reads back which it was.
    // Without a call to listen, a connection to that port is refused at once; the open socket
    // keeps the port from being given to somebody else during the test.
    RefusingPort() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(fd_, reinterpret_cast<sockaddr *>(&address), length) == 0)
            getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~RefusingPort() { close(fd_); }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

private:
    int fd_;
    int port_ = 0;
};

// Fires a SOAP D/A alarm at a listener that refuses, then moves the clock
// through the back-off pauses given, one after each failed attempt.
class UnreachableListener : public Alarms {
protected:
    // The first attempt falls at START + 1, and each pause given is then waited out in turn. A
    // failed ASSERT in here leaves this function alone, not the test that called it.
    void fire_and_wait_out(int duration, const std::vector<int> &pauses) {
        const std::string url = refusing.url();
        ns1__AlarmSettings soap = settings_of("SOAP", url.c_str(), 1, duration, 1);
        ASSERT_THAT(register_da(1, &soap, user_client()), testing::Not(StartsWith("fault")));
        ASSERT_TRUE(alarm_clock_settle(1, WAIT_MS));
        da_convert(1, 7);
        alarm_clock_advance(1);
        for (int pause : pauses) {
            // Settled means that the attempt has failed and its pause has begun; moving the clock
            // earlier would shorten or miss the pause. There is no such wait after the last pause,
            // because the alarm may end there.
            ASSERT_TRUE(alarm_clock_settle(1, WAIT_MS)) << pause;
            alarm_clock_advance(pause);
        }
    }
    // The line is logged once for each failed attempt, so this counts the attempts made on a
    // listener that refuses them.
    size_t retries() { return alarm_log().count_locked("Zelm Alarm: Retrying SOAP notification to " + refusing.url() + "\n"); }
    RefusingPort refusing;
};

TEST_F(UnreachableListener, ElevenAttemptsThenTheAlarmEnds) {
    // Ten pauses lie between eleven attempts. They add up to 1023 seconds, so the last attempt
    // comes at START + 1024, well within the duration of a day: it is the number of attempts that
    // ends this alarm, not its expiry.
    fire_and_wait_out(86400, {1, 2, 4, 8, 16, 32, 64, 128, 256, 512});
    ASSERT_TRUE(alarm_log().wait_for("DAOnChange thread: Fatal error during notify\n"));
    EXPECT_EQ(retries(), 11u);
    EXPECT_TRUE(all_ended());
}

TEST_F(UnreachableListener, AlarmThatExpiresDuringTheBackOffEnds) {
    // Registered at START: it expires at START + 5, within the third pause,
    // which ends at START + 6 instead of START + 8: the alarm ends then.
    fire_and_wait_out(5, {1, 2, 2});
    ASSERT_TRUE(alarm_log().wait_for("Zelm Alarm: Alarm expired during notify\n"));
    ASSERT_TRUE(alarm_log().wait_for("DAOnChange thread: Fatal error during notify\n"));
    // The attempts at START + 1, 2 and 4. After the shortened third pause the expiry is noticed
    // first, and no fourth attempt is made.
    EXPECT_EQ(retries(), 3u);
    EXPECT_TRUE(all_ended());
}

}  // namespace
