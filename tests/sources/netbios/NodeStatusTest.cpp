// The node status request as bytes, and the parse of answers: a Samba-like
// table, a short statistics block, a printer, a compressed name, the largest
// table there can be, and corrupt rows (truncated at every length, counts
// that lie).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NodeStatusAnswer.h"
#include "sources/netbios/NodeStatus.h"

namespace {

using nbtest::Answer;
using nbtest::Bytes;
using nbtest::Entry;

// Five rows: NAS1 as a unique name with suffixes 0x00, 0x03 and 0x20, then WORKGROUP as a group
// name with suffixes 0x00 and 0x1e; the printer test below shows that a table without a 0x20 entry
// yields no host.
const std::vector<Entry> kSamba = {{"NAS1", 0x00, false},
                                   {"NAS1", 0x03, false},
                                   {"NAS1", 0x20, false},
                                   {"WORKGROUP", 0x00, true},
                                   {"WORKGROUP", 0x1e, true}};

// The request should be 50 bytes: a 12-byte header with only the question count set to 1, the
// length byte 32, the 32 encoded characters of "*", a terminating zero, then type 0x0021 (NBSTAT)
// and class 1.
TEST(NodeStatus, RequestIsTheFiftyBytesOfANameQueryForStar) {
    const auto r = netbios::NodeStatusRequest(0xBEEF);
    const Bytes expect = {0xBE, 0xEF, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 32};
    EXPECT_EQ(Bytes(r.begin(), r.begin() + 13), expect);
    EXPECT_EQ(std::string(r.begin() + 13, r.begin() + 45), "CK" + std::string(30, 'A'));
    EXPECT_EQ(Bytes(r.begin() + 45, r.end()), (Bytes{0, 0, 0x21, 0, 1}));
}

TEST(NodeStatus, SambaTableGivesNameWorkgroupAndNoZeroMac) {
    const Bytes answer = Answer(kSamba);
    // 193 = 12 header + 34 owner name + 10 for type, class, TTL and rdlength + 1 count + 5 × 18
    // entries + 46 statistics.
    ASSERT_EQ(answer.size(), 193u) << "the size nmbd's answer has";
    const auto status = netbios::ParseNodeStatus(answer.data(), answer.size());
    ASSERT_TRUE(status);
    EXPECT_EQ(status->transaction, 0x1234);
    ASSERT_EQ(status->names.size(), 5u);
    EXPECT_EQ(status->names[3].name, "WORKGROUP");
    EXPECT_TRUE(status->names[3].group);
    const auto host = netbios::FileServer(*status);
    ASSERT_TRUE(host);
    EXPECT_EQ(host->name, "NAS1");
    EXPECT_EQ(host->workgroup, "WORKGROUP");
    // Answer's default statistics block is 46 zero bytes, so the MAC slot reads 00:00:00:00:00:00,
    // which FileServer must report as absent.
    EXPECT_FALSE(host->mac) << "all zeros is no address";
}

// Each row changes one part of a kSamba answer. The compressed row puts the 2-byte pointer 0xC00C
// in place of the 34-byte name, and its empty MAC is padded to zeros, so it gives no MAC. The last
// row has no group entry, so its workgroup is empty.
TEST(NodeStatus, AcceptedVariants) {
    const struct {
        const char* what;
        Bytes answer;
        const char* name;
        const char* workgroup;
        const char* mac;  // "" = none
    } rows[] = {
        {"short statistics block with a MAC", Answer(kSamba, 6, {0, 0x11, 0x32, 0xaa, 0xbb, 0xcc}),
         "NAS1", "WORKGROUP", "00:11:32:aa:bb:cc"},
        {"no statistics block", Answer(kSamba, 0), "NAS1", "WORKGROUP", ""},
        {"a statistics block too short for a MAC", Answer(kSamba, 5, {1, 2, 3, 4, 5}), "NAS1",
         "WORKGROUP", ""},
        {"compressed owner name", Answer(kSamba, 46, {}, true), "NAS1", "WORKGROUP", ""},
        {"file server name only", Answer({{"BOX", 0x20, false}}), "BOX", "", ""},
    };
    // SCOPED_TRACE labels any failure with the row. ASSERT_TRUE ends the test at the first row
    // that fails to parse.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const auto status = netbios::ParseNodeStatus(row.answer.data(), row.answer.size());
        ASSERT_TRUE(status);
        const auto host = netbios::FileServer(*status);
        ASSERT_TRUE(host);
        EXPECT_EQ(host->name, row.name);
        EXPECT_EQ(host->workgroup, row.workgroup);
        EXPECT_EQ(host->mac ? netbios::FormatMac(*host->mac) : "", row.mac);
    }
}

// 12 + 34 + 10 + 1 + 255 × 18 + 46 = 4693 bytes. Because LargestAnswer builds kMaxNames entries,
// the names.size() check ties kMaxNames to those 255.
TEST(NodeStatus, LargestAnswerFitsTheReceiveBufferAndIsParsedWhole) {
    const Bytes answer = nbtest::LargestAnswer();
    ASSERT_EQ(answer.size(), 12u + 34 + 10 + 1 + 255 * 18 + 46);
    EXPECT_LE(answer.size(), netbios::kMaxAnswerSize);
    EXPECT_GT(answer.size(), 4096u) << "larger than any buffer the search had before";
    const auto status = netbios::ParseNodeStatus(answer.data(), answer.size());
    ASSERT_TRUE(status);
    ASSERT_EQ(status->names.size(), netbios::kMaxNames);
    EXPECT_EQ(status->names[0].name, "ALIAS0");
    EXPECT_EQ(status->names[253].name, "ALIAS253");
    const auto host = netbios::FileServer(*status);
    ASSERT_TRUE(host) << "the file-server name is the last entry";
    EXPECT_EQ(host->name, "BIGBOX");
    ASSERT_TRUE(host->mac) << "the statistics block after the 255th entry";
    EXPECT_EQ(netbios::FormatMac(*host->mac), "00:11:32:0a:0b:0c");
    // Cut in the statistics, at the table's end or inside it: refused.
    for (size_t cut : {answer.size() - 1, answer.size() - 46, answer.size() / 2}) {
        // size−1 drops one statistics byte, size−46 ends right after the last entry, and size/2
        // (2346) falls inside the table. In each case rdlength still counts all 4637 bytes of
        // record data.
        EXPECT_FALSE(netbios::ParseNodeStatus(answer.data(), cut)) << cut << " bytes";
    }
}

// Neither entry has suffix 0x20, so the parse succeeds but FileServer finds no host.
TEST(NodeStatus, PrinterWithoutAFileServerNameIsNotAHost) {
    const Bytes answer = Answer({{"PRINTER", 0x00, false}, {"WORKGROUP", 0x00, true}});
    const auto status = netbios::ParseNodeStatus(answer.data(), answer.size());
    ASSERT_TRUE(status);
    EXPECT_FALSE(netbios::FileServer(*status));
}

TEST(NodeStatus, CorruptAnswersAreRefused) {
    // Our request carries the same name, type and class as an answer, but it has a zero flags word
    // and no answer record, so it must not pass as one.
    const auto ours = netbios::NodeStatusRequest(7);
    const Bytes request(ours.begin(), ours.end());
    const Bytes samba = Answer(kSamba);
    Bytes lyingCount = Answer(kSamba);
    // Offset 56 is the count byte, after 12 header, 34 name and 10 record bytes. Nine rows need
    // 162 bytes, but the five rows and the statistics leave only 136.
    lyingCount[12 + 34 + 10] = 9;  // nine names: more than the data holds
    Bytes lyingLength = Answer(kSamba);
    // Offset 54 is rdlength's high byte, which turns 137 (0x89) into 0x1089 = 4233.
    lyingLength[12 + 34 + 8] = 0x10;  // rdlength beyond the datagram
    Bytes notNbstat = Answer(kSamba);
    // Offset 47 is the low byte of the record type.
    notNbstat[12 + 34 + 1] = 0x20;  // type NB, not NBSTAT
    Bytes noAnswer = Answer(kSamba);
    // Offset 7 is the low byte of the answer count, so the header now announces zero answers.
    noAnswer[7] = 0;
    Bytes badLabel = Answer(kSamba);
    // Offset 12 is the owner name's first length byte, raised from 32 to 127.
    badLabel[12] = 0x7F;  // a label longer than the datagram allows
    const struct {
        const char* what;
        Bytes bytes;
    } rows[] = {{"empty", {}},
                {"header only", Bytes(samba.begin(), samba.begin() + 12)},
                {"our own request", request},
                {"count lies", lyingCount},
                {"length lies", lyingLength},
                {"not NBSTAT", notNbstat},
                {"no answer record", noAnswer},
                {"bad label", badLabel}};
    for (const auto& row : rows) {
        EXPECT_FALSE(netbios::ParseNodeStatus(row.bytes.data(), row.bytes.size())) << row.what;
    }
    // Cut anywhere inside the name table: refused, never read past the end.
    const Bytes full = Answer(kSamba);
    // 147 for kSamba. Every prefix from 0 bytes up to one byte short of the last entry must be
    // refused.
    const size_t tableEnd = 12 + 34 + 10 + 1 + kSamba.size() * 18;
    for (size_t n = 0; n < tableEnd; ++n) {
        const Bytes cut(full.begin(), full.begin() + static_cast<long>(n));
        EXPECT_FALSE(netbios::ParseNodeStatus(cut.data(), cut.size())) << n << " bytes";
    }
}

}  // namespace
