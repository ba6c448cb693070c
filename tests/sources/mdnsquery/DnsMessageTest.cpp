// The multicast DNS parse against well-formed answers and a hostile table,
// and the query a search sends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "DnsAnswer.h"
#include "sources/mdnsquery/DnsMessage.h"

namespace mdnsquery {
namespace {

using test::Answer;
using ::testing::ElementsAre;

// Hands the vector's start and length to ParseMessage, so each test gets back an optional Message
// that is empty when the datagram is refused.
std::optional<Message> Parse(const std::vector<uint8_t>& b) {
    return ParseMessage(b.data(), b.size());
}

// BoxAnswer writes PTR, SRV, TXT and A in that order, so records[0] through records[3] must come
// back in the same order. The A record's address is BoxAnswer's default.
TEST(DnsMessage, ReadsEveryRecordOfABoxsAnswer) {
    const auto m = Parse(test::BoxAnswer("Office NAS", "_smb._tcp", 445, {"model=DS920+", "x"}));
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->response);
    ASSERT_EQ(m->records.size(), 4u);
    EXPECT_EQ(m->records[0].type, kTypePtr);
    EXPECT_EQ(m->records[0].name, WireName("_smb._tcp.local"));
    EXPECT_EQ(FirstLabel(m->records[0].target), "Office NAS");
    EXPECT_EQ(m->records[1].port, 445);
    EXPECT_EQ(DottedName(m->records[1].target), "box.local");
    EXPECT_THAT(m->records[2].txt, ElementsAre("model=DS920+", "x"));
    EXPECT_EQ(m->records[3].address, 0xC6336428u);
}

// An answer names the query it answers by its id and the questions it
// repeats: both are kept, each question's class without its top bit.
TEST(DnsMessage, KeepsTheIdAndTheQuestionsAnAnswerRepeats) {
    // Answer::To copies this query and only sets flag bytes 2 and 3 to 0x84 and 0. The reply
    // therefore keeps the id 0xBEEF and both questions, and the SRV record follows them.
    const std::vector<uint8_t> query = BuildQuery(
        0xBEEF,
        {{WireName("_smb._tcp.local"), kTypePtr}, {WireName("Office._smb._tcp.local"), kTypeSrv}});
    std::vector<uint8_t> answer =
        Answer::To(query).Srv("Office._smb._tcp.local", "o.local", 445).Bytes();
    // The unicast-response bit in the second question's class.
    answer[12 + WireName("_smb._tcp.local").size() + 1 + 4 +
           WireName("Office._smb._tcp.local").size() + 1 + 2] |= 0x80;
    // The index above is 12 header bytes, then the first name and its ending zero, its 4 bytes of
    // type and class, then the second name and its zero, then 2 bytes of type. That lands on the
    // high byte of the second question's class. With 0x80 set there, the loop below still expects
    // class 1.
    const auto m = Parse(answer);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->id, 0xBEEF);
    ASSERT_EQ(m->questions.size(), 2u);
    EXPECT_EQ(m->questions[0].name, WireName("_smb._tcp.local"));
    EXPECT_EQ(m->questions[0].type, kTypePtr);
    EXPECT_EQ(m->questions[1].name, WireName("Office._smb._tcp.local"));
    EXPECT_EQ(m->questions[1].type, kTypeSrv);
    for (const Question& q : m->questions) EXPECT_EQ(q.cls, 1);
    ASSERT_EQ(m->records.size(), 1u);
    EXPECT_EQ(m->records[0].port, 445);
}

TEST(DnsMessage, FollowsBackwardPointersAndKeepsDotsInsideALabel) {
    Answer a;
    const size_t type = a.Here();
    // The rdlength is written as 0 because the data's size is known only after the label and the
    // pointer are laid down. Byte rdata - 1 is its low byte.
    a.Name("_smb._tcp.local").Fixed(kTypePtr, 10, 0, 1);  // rdlength patched below
    const size_t rdata = a.Here();
    // A 6-byte label holding a dot and a space, then a pointer back to offset 12, the record's own
    // name, so the target ends in "_smb._tcp.local".
    a.Raw({6, 'a', '.', 'b', ' ', 'c', 'd'}).Pointer(type).Count();
    std::vector<uint8_t> b = a.Bytes();
    // 7 label bytes and 2 pointer bytes give an rdlength of 9.
    b[rdata - 1] = static_cast<uint8_t>(b.size() - rdata);
    const auto m = Parse(b);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->records.size(), 1u);
    EXPECT_EQ(FirstLabel(m->records[0].target), "a.b cd");
    // The parent is compared by NameKey, and the type is spelled in upper case, so case must not
    // matter.
    EXPECT_EQ(NameKey(Parent(m->records[0].target)), NameKey(WireName("_SMB._tcp.local")));
}

// Each row is a datagram that must not parse, and must not take long.
struct Hostile {
    const char* what;
    std::vector<uint8_t> bytes;
};

std::vector<Hostile> HostileTable() {
    std::vector<Hostile> t;
    {
        Answer a;  // a pointer to itself
        // Here() is 12 before anything is written, so the name's pointer at offset 12 points to
        // 12.
        a.Pointer(a.Here()).Fixed(kTypeA, 1, 4).U32(1).Count();
        t.push_back({"pointer to itself", a.Bytes()});
    }
    {
        Answer a;  // two pointers to each other (the first points forwards)
        // The pointer at 12 points to 14, and the one at 14 points back to 12.
        a.Pointer(14).Pointer(12).Fixed(kTypeA, 1, 4).U32(1).Count();
        t.push_back({"compression loop", a.Bytes()});
    }
    {
        Answer a;
        // Offset 40 falls inside the 30 zero bytes laid after the record, a readable root name,
        // yet it lies after the pointer.
        a.Pointer(40).Fixed(kTypeA, 1, 4).U32(1).Count().Raw(std::vector<uint8_t>(30, 0));
        t.push_back({"pointer forwards", a.Bytes()});
    }
    {
        Answer a;  // 5 labels of 63: 320 bytes
        // Each label is a length byte and 63 letters, 64 bytes, so five of them make 320 bytes
        // before the ending zero.
        for (int i = 0; i < 5; ++i) a.Raw({63}).Raw(std::vector<uint8_t>(63, 'x'));
        a.Raw({0}).Fixed(kTypeA, 1, 4).U32(1).Count();
        t.push_back({"name over 255 bytes", a.Bytes()});
    }
    {
        Answer a;  // a chain of labels, each pointing to the one before, past 255 bytes
        // The root name sits at offset 12. Each link is 1 + 60 + 2 = 63 bytes, so six links fill
        // the rdlength of 6 * 63.
        a.Raw({0}).Fixed(99, 1, 6 * 63, 1);  // a record of another type holds the chain
        size_t last = 12;                    // the root name of that record
        for (int i = 0; i < 6; ++i) {
            const size_t here = a.Here();
            a.Raw({60}).Raw(std::vector<uint8_t>(60, 'y')).Pointer(last);
            last = here;
        }
        // The first Count is for the type-99 record. The A record's name starts at the last link
        // and runs back through all six labels of 60 to the root, 367 bytes in all.
        a.Count().Pointer(last).Fixed(kTypeA, 1, 4).U32(1).Count();
        t.push_back({"name over 255 bytes through pointers", a.Bytes()});
    }
    {
        Answer a;
        // A length byte of 64 has its top two bits set to 01 rather than 00.
        a.Raw({64}).Raw(std::vector<uint8_t>(64, 'z')).Raw({0}).Fixed(kTypeA, 1, 4).U32(1).Count();
        t.push_back({"label over 63 (an extended label type)", a.Bytes()});
    }
    {
        Answer a;
        // Only one record follows, but the header claims 3 answers.
        a.A("box.local", 1).Counts(0, 3, 0, 0);
        t.push_back({"answer count that lies", a.Bytes()});
    }
    {
        Answer a;
        a.A("box.local", 1).Counts(0, 1, 0, 60000);
        t.push_back({"additional count that lies", a.Bytes()});
    }
    {
        Answer a;
        // An rdlength of 200 is given, but only 4 bytes follow before the datagram ends.
        a.Name("box.local").Fixed(kTypeTxt, 1, 200).Raw({3, 'a', '=', 'b'}).Count();
        t.push_back({"record data past the end", a.Bytes()});
    }
    {
        Answer a;
        // The TXT string claims 9 bytes inside record data of 4.
        a.Name("box.local").Fixed(kTypeTxt, 1, 4).Raw({9, 'a', '=', 'b'}).Count();
        t.push_back({"TXT string past its record", a.Bytes()});
    }
    {
        Answer a;
        // An A record must hold 4 bytes of address; this one gives 3.
        a.Name("box.local").Fixed(kTypeA, 1, 3).Raw({1, 2, 3}).Count();
        t.push_back({"A record of 3 bytes", a.Bytes()});
    }
    {
        Answer a;
        // The rdlength of 9 covers the 6 fixed bytes and 5, 'b', 'o'. The 5-byte label runs past
        // the record's end, even though the datagram holds more bytes.
        a.Name("i._smb._tcp.local")
            .Fixed(kTypeSrv, 1, 9)
            .U16(0)
            .U16(0)
            .U16(445)
            .Raw({5, 'b', 'o', 0});
        a.Count();
        t.push_back({"SRV target cut by its record", a.Bytes()});
    }
    {
        std::vector<uint8_t> b = test::BoxAnswer("Office", "_smb._tcp", 445, {"model=x"});
        // Dropping 3 bytes cuts into the last record, the A record's address.
        b.resize(b.size() - 3);
        t.push_back({"truncated record", b});
    }
    {
        Answer a;  // each question a pointer to the first one's name: 6 bytes each
        a.Name("_smb._tcp.local").U16(kTypePtr).U16(1);
        // Each question after the first is a 2-byte pointer to offset 12 plus type and class, so
        // the datagram stays short while the count passes kMaxRecords.
        for (size_t i = 1; i <= kMaxRecords; ++i) a.Pointer(12).U16(kTypePtr).U16(1);
        a.Counts(static_cast<uint16_t>(kMaxRecords + 1), 0, 0, 0);
        t.push_back({"more questions than records may be", a.Bytes()});
    }
    {
        Answer a;
        // The question's type is written but its class is not, and the datagram ends there.
        a.Name("_smb._tcp.local").U16(kTypePtr).Counts(1, 0, 0, 0);
        t.push_back({"a question cut before its class", a.Bytes()});
    }
    // Five bytes, shorter than the 12-byte header.
    t.push_back({"shorter than a header", {0, 0, 0x84, 0, 0}});
    return t;
}

TEST(DnsMessage, RefusesTheHostileTable) {
    for (const Hostile& h : HostileTable()) {
        EXPECT_FALSE(Parse(h.bytes)) << h.what;
    }
}

TEST(DnsMessage, KeepsTheBytesOfTextsAndBoundsTheirNumber) {
    // Control bytes and a right-to-left override stay as sent: the front
    // ends escape every text.
    const std::string hostile = std::string("model=A\x1b[2J\x07") + "\xE2\x80\xAE" + "B";
    // The list is 10 strings over kMaxTxtStrings; the parse keeps only the first kMaxTxtStrings of
    // them.
    std::vector<std::string> many(kMaxTxtStrings + 10, "k=v");
    many[0] = hostile;
    const auto m = Parse(test::Answer().Txt("i._smb._tcp.local", many).Bytes());
    ASSERT_TRUE(m);
    ASSERT_EQ(m->records.size(), 1u);
    EXPECT_EQ(m->records[0].txt.size(), kMaxTxtStrings);
    // The lookup uses "MODEL" against "model=", so keys match without regard to case. substr(6)
    // drops "model=" and leaves the control bytes in place.
    EXPECT_EQ(TxtValue(m->records[0].txt, "MODEL"), hostile.substr(6));
}

TEST(DnsMessage, ADatagramOf9000BytesParsesAndALongerOneIsCut) {
    Answer a;
    while (a.Here() < kMaxDatagram - 64) a.A("box.local", 7);
    std::vector<uint8_t> b = a.Bytes();
    const auto m = Parse(b);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->records.size(), (b.size() - 12) / 25);
    // A record that runs past 9,000 bytes is cut, so the message fails.
    while (b.size() < kMaxDatagram + 100) {
        const std::vector<uint8_t> more = Answer().A("box.local", 7).Bytes();
        // The fresh Answer's 12 header bytes are skipped, and only its record is appended.
        b.insert(b.end(), more.begin() + 12, more.end());
    }
    const size_t records = (b.size() - 12) / 25;
    // The answer count is rewritten to match the records present, so only the datagram's length
    // can make the parse fail.
    b[6] = static_cast<uint8_t>(records >> 8);
    b[7] = static_cast<uint8_t>(records);
    EXPECT_FALSE(Parse(b));
}

TEST(DnsMessage, SkipsOtherTypesAndClasses) {
    Answer a;
    // Type 28 is skipped, as is the next record's class 3. Only the third record, with address 9,
    // is kept.
    a.Name("box.local").Fixed(28, 1, 16).Raw(std::vector<uint8_t>(16, 0)).Count();  // AAAA
    a.Name("box.local").Fixed(kTypeA, 1, 4, 3).U32(1).Count();                      // class CH
    a.A("box.local", 9);
    const auto m = Parse(a.Bytes());
    ASSERT_TRUE(m);
    ASSERT_EQ(m->records.size(), 1u);
    EXPECT_EQ(m->records[0].address, 9u);
}

TEST(DnsMessage, QueryAsksEachQuestionForAMulticastAnswer) {
    const std::vector<uint8_t> q = BuildQuery(
        0x1234, {{WireName("_smb._tcp.local"), kTypePtr}, {WireName("x.local"), kTypeTxt}});
    // Id 0x1234, all flags 0 (a query), and a question count of 2.
    const std::vector<uint8_t> header = {0x12, 0x34, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0};
    ASSERT_GT(q.size(), header.size());
    EXPECT_TRUE(std::equal(header.begin(), header.end(), q.begin()));
    const std::vector<uint8_t> first = {4,   '_', 's', 'm', 'b', 4, '_', 't', 'c', 'p', 5,
                                        'l', 'o', 'c', 'a', 'l', 0, 0,   12,  0,   1};
    EXPECT_TRUE(std::equal(first.begin(), first.end(), q.begin() + 12));
    const auto parsed = ParseMessage(q.data(), q.size());
    ASSERT_TRUE(parsed);
    EXPECT_FALSE(parsed->response);

    // A length byte of 0x40 means a label of 64, over the limit, so BuildQuery returns nothing.
    EXPECT_TRUE(BuildQuery(1, {{std::string("\x40") + std::string(64, 'a'), kTypePtr}}).empty());
    EXPECT_TRUE(
        BuildQuery(1, std::vector<Question>(200, {WireName("_smb._tcp.local"), kTypePtr})).empty())
        << "over one datagram";
}

TEST(DnsMessage, NamesAndTxtKeys) {
    EXPECT_EQ(WireName("a.bc"), std::string("\x01"
                                            "a\x02"
                                            "bc"));
    // WireName returns "" both for an empty label and for a label over 63.
    EXPECT_EQ(WireName("a..b"), "");
    EXPECT_EQ(WireName(std::string(64, 'a')), "");
    EXPECT_EQ(DottedName(WireName("nas.local")), "nas.local");
    EXPECT_EQ(NameKey(WireName("NAS.Local")), NameKey(WireName("nas.local")));
    // The first "model=" wins. A string with no '=' gives an empty value, and an absent key gives
    // nullopt.
    EXPECT_EQ(TxtValue({"md=x", "model=y", "model=z"}, "model"), "y") << "the first counts";
    EXPECT_EQ(TxtValue({"flag"}, "flag"), "");
    EXPECT_EQ(TxtValue({"flag"}, "model"), std::nullopt);
}

}  // namespace
}  // namespace mdnsquery
