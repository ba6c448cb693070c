/*
 * Tests ParseSsdpMessage, which turns an SSDP search response or NOTIFY into a deviceinfo record,
 * along with the fixed M-SEARCH request and the multicast worker's trim helper. Most rows start
 * from the typical answer kExample or from a NOTIFY built by Notify, change one piece with Replace
 * and parse the result. ExpectFields then compares the seven string fields, the type and the life.
 * The tables fix which messages are accepted and which are dropped, and where each field comes
 * from. They also show that the record's ip is the sender's whatever LOCATION names.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "SearchDeviceLib/SearchDeviceThread/SearchDeviceMulticastThread.h"
#include "SearchDeviceLib/SearchDeviceThread/SsdpMessage.h"

namespace {

// Every accepted record must carry this address in ip; the parse does not take the address from
// LOCATION.
const std::string kSender = "203.0.113.77";

// A typical answer of a served device: LOCATION, a SERVER line with the
// version and a four-part description, and a root-device USN.
const std::string kExample =
    "HTTP/1.1 200 OK\r\n"
    "LOCATION: http://203.0.113.77:80/desc.xml\r\n"
    "SERVER: YORA/2.0, x, a/b/c/d\r\n"
    "USN: uuid:abc::upnp:rootdevice\r\n"
    "\r\n";

// No space is added after 'NTS:', so callers pass any leading blanks themselves. nt fills both the
// NT line and the USN suffix, so one argument removes the rootdevice marker from both.
std::string Notify(const std::string& nts, const std::string& nt = "upnp:rootdevice") {
    return "NOTIFY * HTTP/1.1\r\n"
           "HOST: 239.143.255.250:1900\r\n"
           "NT: " +
           nt +
           "\r\n"
           "NTS:" +
           nts +
           "\r\n"
           "SERVER: YORA/1.5, UPnP/1.0, VORN/nas/N4/fw\r\n"
           "USN: uuid:dev1::" +
           nt + "\r\n\r\n";
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Calls the parse without the optional out parameter that reports a LOCATION host.
bool Parse(const std::string& msg, deviceinfo& rec) {
    return ParseSsdpMessage(msg.c_str(), msg.size(), kSender, rec);
}

struct Fields {
    const char *id, *ip, *host, *product, *extra, *version, *factory;
    // type is 1 for an HTTP response, 2 for ssdp:alive, 4 for ssdp:byebye and 0 for any other NTS
    // value, as the rows below show.
    int type;
};

void ExpectFields(const deviceinfo& rec, const Fields& f) {
    EXPECT_STREQ(rec.id, f.id);
    EXPECT_STREQ(rec.ip, f.ip);
    EXPECT_STREQ(rec.host, f.host);
    EXPECT_STREQ(rec.product, f.product);
    EXPECT_STREQ(rec.extra, f.extra);
    EXPECT_STREQ(rec.version, f.version);
    EXPECT_STREQ(rec.factory, f.factory);
    EXPECT_EQ(rec.type, f.type);
    // life is 60 for every accepted message, whether response or NOTIFY.
    EXPECT_EQ(rec.life, 60);
}

TEST(SsdpMessage, TypicalAnswerGivesItsSevenFields) {
    deviceinfo rec;
    ASSERT_TRUE(Parse(kExample, rec));
    // 'YORA/2.0, x, a/b/c/d' gives version 2.0 and, from the part after the second comma, factory
    // a, host b, product c and extra d. id is the text between 'uuid:' and '::' in the USN line.
    ExpectFields(rec, {"abc", "203.0.113.77", "b", "c", "d", "2.0", "a", 1});
}

// The number of slashes decides the description fields. 'a/b' fills only factory, because host
// needs a '/' after it. 'a/b/c' adds host and product, and anything past the third '/' stays in
// extra, as 'd/e' shows. With no '/' at all even factory stays empty.
TEST(SsdpMessage, AcceptedMessages) {
    const std::string fortyHost(40, 'h');
    const std::string cutHost(31, 'h');
    // Every row is accepted: whatever host LOCATION names, or whether the line exists, ip stays
    // the sender's address.
    const struct Row {
        const char* name;
        std::string msg;
        Fields expect;
    } rows[] = {
        {"no LOCATION: sender address",
         Replace(kExample, "LOCATION: http://203.0.113.77:80/desc.xml\r\n", ""),
         {"abc", "203.0.113.77", "b", "c", "d", "2.0", "a", 1}},
        {"port-less URL ends at '/'",
         Replace(kExample, "203.0.113.77:80", "203.0.113.77"),
         {"abc", "203.0.113.77", "b", "c", "d", "2.0", "a", 1}},
        {"URL ending the line",
         Replace(kExample, "http://203.0.113.77:80/desc.xml", "http://203.0.113.77"),
         {"abc", "203.0.113.77", "b", "c", "d", "2.0", "a", 1}},
        {"host name instead of an address: sender",
         Replace(kExample, "203.0.113.77", "nas.local"),
         {"abc", "203.0.113.77", "b", "c", "d", "2.0", "a", 1}},
        {"script in the host: sender",
         Replace(kExample, "203.0.113.77", "1.2.3.4@evil"),
         {"abc", "203.0.113.77", "b", "c", "d", "2.0", "a", 1}},
        {"LOCATION naming loopback: sender",
         Replace(kExample, "203.0.113.77", "127.0.0.1"),
         {"abc", "203.0.113.77", "b", "c", "d", "2.0", "a", 1}},
        {"LOCATION naming 0.0.0.0: sender",
         Replace(kExample, "203.0.113.77", "0.0.0.0"),
         {"abc", "203.0.113.77", "b", "c", "d", "2.0", "a", 1}},
        {"LOCATION naming the limited broadcast: sender",
         Replace(kExample, "203.0.113.77", "255.255.255.255"),
         {"abc", "203.0.113.77", "b", "c", "d", "2.0", "a", 1}},
        {"LOCATION naming a multicast group: sender",
         Replace(kExample, "203.0.113.77", "224.0.0.1"),
         {"abc", "203.0.113.77", "b", "c", "d", "2.0", "a", 1}},
        {"LOCATION naming class E: sender",
         Replace(kExample, "203.0.113.77", "240.1.2.3"),
         {"abc", "203.0.113.77", "b", "c", "d", "2.0", "a", 1}},
        {"LOCATION naming another device: sender",
         Replace(kExample, "203.0.113.77", "198.51.100.10"),
         {"abc", "203.0.113.77", "b", "c", "d", "2.0", "a", 1}},
        {"LOCATION naming a public host that sent nothing: sender",
         Replace(kExample, "203.0.113.77", "8.8.8.8"),
         {"abc", "203.0.113.77", "b", "c", "d", "2.0", "a", 1}},
        {"byebye naming another device is the sender's own goodbye",
         Replace(Notify(" ssdp:byebye"), "NT: ", "LOCATION: http://198.51.100.5/\r\nNT: "),
         {"dev1", "203.0.113.77", "nas", "N4", "fw", "1.5", "VORN", 4}},
        {"mixed-case Location: not recognised, sender",
         Replace(kExample, "LOCATION:", "Location:"),
         {"abc", "203.0.113.77", "b", "c", "d", "2.0", "a", 1}},
        {"description with one '/'",
         Replace(kExample, "a/b/c/d", "a/b"),
         {"abc", "203.0.113.77", "", "", "", "2.0", "a", 1}},
        {"description with two '/'",
         Replace(kExample, "a/b/c/d", "a/b/c"),
         {"abc", "203.0.113.77", "b", "c", "", "2.0", "a", 1}},
        {"description with four '/'",
         Replace(kExample, "a/b/c/d", "a/b/c/d/e"),
         {"abc", "203.0.113.77", "b", "c", "d/e", "2.0", "a", 1}},
        {"description without '/'",
         Replace(kExample, "a/b/c/d", "abcd"),
         {"abc", "203.0.113.77", "", "", "", "2.0", "", 1}},
        {"SERVER without YORA/ (token elsewhere)",
         Replace(kExample, "YORA/2.0", "Linux/YORA"),
         {"abc", "203.0.113.77", "", "", "", "", "", 1}},
        {"long host cut to 31",
         Replace(kExample, "a/b/c", "a/" + fortyHost + "/c"),
         {"abc", "203.0.113.77", cutHost.c_str(), "c", "d", "2.0", "a", 1}},
        {"36-character UUID cut to 31",
         Replace(kExample, "uuid:abc::", "uuid:12345678-1234-1234-1234-123456789abc::"),
         {"12345678-1234-1234-1234-1234567", "203.0.113.77", "b", "c", "d", "2.0", "a", 1}},
        {"NOTIFY alive",
         Notify(" ssdp:alive"),
         {"dev1", "203.0.113.77", "nas", "N4", "fw", "1.5", "VORN", 2}},
        {"NOTIFY alive after tabs",
         Notify("\t \tssdp:alive"),
         {"dev1", "203.0.113.77", "nas", "N4", "fw", "1.5", "VORN", 2}},
        {"NOTIFY byebye",
         Notify(" ssdp:byebye"),
         {"dev1", "203.0.113.77", "nas", "N4", "fw", "1.5", "VORN", 4}},
        {"NOTIFY other NTS",
         Notify(" ssdp:update"),
         {"dev1", "203.0.113.77", "nas", "N4", "fw", "1.5", "VORN", 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        deviceinfo rec;
        // A SERVER that holds 'YORA' but not 'YORA/' is still accepted with empty version and
        // description fields. A mixed-case 'Location:' is simply not seen.
        ASSERT_TRUE(Parse(row.msg, rec));
        ExpectFields(rec, row.expect);
    }
}

// The worker logs a LOCATION that names another host; the parse says which.
TEST(SsdpMessage, LocationNamingAnotherHostIsReportedNotUsed) {
    const struct {
        const char* location;
        const char* elsewhere;
    } rows[] = {{"203.0.113.77", ""},
                {"198.51.100.10", "198.51.100.10"},
                {"8.8.8.8", "8.8.8.8"},
                {"nas.local", "nas.local"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.location);
        const std::string msg = Replace(kExample, "203.0.113.77", row.location);
        deviceinfo rec;
        std::string_view elsewhere = "unset";
        // elsewhere is set to an empty view when LOCATION names the sender and to the named host
        // text otherwise, including a host name; starting from 'unset' shows that each accepted
        // row writes it.
        ASSERT_TRUE(ParseSsdpMessage(msg.data(), msg.size(), kSender, rec, &elsewhere));
        EXPECT_EQ(elsewhere, row.elsewhere);
        EXPECT_STREQ(rec.ip, kSender.c_str());
    }
}

TEST(SsdpMessage, DroppedMessages) {
    const struct Row {
        const char* name;
        std::string msg;
    } rows[] = {
        {"no YORA", Replace(kExample, "YORA", "Linux")},
        {"our own M-SEARCH", std::string(kSsdpSearchRequest, kSsdpSearchRequestLength)},
        {"no USN", Replace(kExample, "USN:", "XSN:")},
        {"mixed-case Usn:", Replace(kExample, "USN:", "Usn:")},
        {"USN without uuid:", Replace(kExample, "uuid:", "uid:")},
        {"USN without '::'", Replace(kExample, "uuid:abc::upnp:rootdevice", "uuid:abc")},
        {"LOCATION without '//'", Replace(kExample, "http://", "http:")},
        {"neither response nor NOTIFY",
         Replace(kExample, "HTTP/1.1 200 OK", "M-SEARCH * HTTP/1.1")},
        {"NOTIFY without rootdevice", Notify(" ssdp:alive", "upnp:device")},
        {"NOTIFY without NTS:", Replace(Notify(" ssdp:alive"), "NTS:", "NTX:")},
        {"empty", ""},
    };
    // A message needs 'YORA', a case-sensitive 'USN:' with 'uuid:' and a later '::', a '//' in any
    // LOCATION line, and a response or NOTIFY start line. A NOTIFY also needs the rootdevice NT
    // and an 'NTS:' line.
    for (const Row& row : rows) {
        deviceinfo rec;
        EXPECT_FALSE(Parse(row.msg, rec)) << row.name;
    }
}

TEST(SsdpMessage, MessageFromAnAddressThatCannotBeADeviceIsDropped) {
    for (const char* sender :
         {"0.0.0.0", "127.0.0.1", "224.0.0.251", "255.255.255.255", "240.0.0.1", ""}) {
        deviceinfo rec;
        // Unspecified, loopback, multicast, limited broadcast, class E and empty senders are
        // dropped even though the message itself would be accepted.
        EXPECT_FALSE(ParseSsdpMessage(kExample.data(), kExample.size(), sender, rec)) << sender;
    }
}

TEST(SsdpMessage, SearchesStayInsideTheReceivedBytes) {
    // The count ends the message even where no NUL follows; and an embedded
    // NUL ends it too.
    const std::string cutAtUsn = kExample.substr(0, kExample.find("USN:") + 2);
    deviceinfo rec;
    // The cut keeps only 'US', so a search bounded by the count cannot see 'USN:' although the
    // full text follows in memory.
    EXPECT_FALSE(ParseSsdpMessage(kExample.data(), cutAtUsn.size(), kSender, rec));
    std::string withNul = kExample;
    // The NUL replaces the 'U' of 'USN:', so the text ends there although the count covers the
    // rest.
    withNul[withNul.find("USN:")] = '\0';
    EXPECT_FALSE(ParseSsdpMessage(withNul.data(), withNul.size(), kSender, rec));

    // Separators at the very end: every search that would start past the end
    // finds nothing.
    for (const char* tail :
         {"SERVER: YORA/", "SERVER: YORA/1,", "SERVER: YORA/1,x,", "USN: uuid:"}) {
        // The prefix supplies a response line and 'YORA', so each row fails only because the next
        // field would begin exactly at the end of the message.
        const std::string msg = "HTTP/1.1 200 OK\r\nYORA\r\n" + std::string(tail);
        EXPECT_FALSE(ParseSsdpMessage(msg.data(), msg.size(), kSender, rec)) << tail;
    }
}

TEST(SsdpMessage, SearchRequestIsTheFixed129Bytes) {
    // Built with the explicit length, the comparison covers the whole request and no terminator;
    // the expected lines add up to 21 + 28 + 49 + 22 + 7 + 2 = 129 bytes.
    const std::string request(kSsdpSearchRequest, kSsdpSearchRequestLength);
    EXPECT_EQ(request,
              "M-SEARCH * HTTP/1.1\r\nHOST: 239.143.255.250:1900\r\n"
              "ST: urn:schemas-upnp-org:device:VariDavAdedud:1\r\n"
              "MAN: \"ssdp:discover\"\r\nMX: 3\r\n\r\n");
}

// The worker's trim, as the NTS value is read after "NTS:".
TEST(SsdpMessage, TrimSkipsLeadingBlanksAndTabsOnly) {
    const struct {
        const char* text;
        const char* rest;
    } rows[] = {
        {" \t ssdp:alive", "ssdp:alive"},
        {"ssdp:alive ", "ssdp:alive "},
        {" \r\n", "\r\n"},
        {"\t\t", ""},
        {"", ""},
    };
    for (const auto& row : rows) {
        std::string text = row.text;
        // Only leading blanks and tabs are skipped: '\r' is not, so ' \r\n' keeps its line ending,
        // and a string of only tabs leaves an empty rest.
        EXPECT_STREQ(CSearchDeviceMulticastThread::str_ltrim(text.data()), row.rest) << row.text;
    }
    // A null input returns null.
    EXPECT_EQ(CSearchDeviceMulticastThread::str_ltrim(nullptr), nullptr);
}

}  // namespace
