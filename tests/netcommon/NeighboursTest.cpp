// The kernel's neighbour table, from the texts and dumps it gives: which
// state an address has, and the link address of each answering entry.
#include "netcommon/Neighbours.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cstdint>
#include <map>
#include <string>

namespace {

// The neighbour table as /proc/net/arp shows it.
TEST(NeighbourInArpTable, ResolvedUnresolvedOrNone) {
    const char* const table =
        "IP address       HW type     Flags       HW address            Mask     Device\n"
        "198.51.100.7     0x1         0x2         02:00:00:00:00:07     *        lanA\n"
        "198.51.100.8     0x1         0x0         00:00:00:00:00:00     *        lanA\n"
        "198.51.100.9     0x1         0x6         02:00:00:00:00:09     *        lanA\n"
        "203.0.113.5      0x1         0x0         00:00:00:00:00:00     *        lanB\n"
        "203.0.113.5      0x1         0x2         02:00:00:00:00:05     *        lanC\n"
        "198.51.100.10    0x1         zz          00:00:00:00:00:00     *        lanA\n"
        "198.51.100.11\n";
    const struct {
        const char* address;
        netcommon::Neighbour state;
    } rows[] = {
        {"198.51.100.7", netcommon::Neighbour::Resolved},
        {"198.51.100.8", netcommon::Neighbour::Unresolved},  // INCOMPLETE or FAILED
        {"198.51.100.9", netcommon::Neighbour::Resolved},    // permanent
        {"203.0.113.5", netcommon::Neighbour::Resolved},     // one resolved entry will do
        {"198.51.100.10", netcommon::Neighbour::None},       // a line that is no entry
        {"198.51.100.11", netcommon::Neighbour::None},
        {"198.51.100.70", netcommon::Neighbour::None},  // not listed
        {"198.51.100.", netcommon::Neighbour::None},
        {"IP", netcommon::Neighbour::None},  // the title is no entry
    };
    // "198.51.100." is a prefix of listed addresses yet gives None, so the address field must
    // match whole.
    for (const auto& row : rows) {
        EXPECT_EQ(netcommon::NeighbourInArpTable(table, row.address), row.state) << row.address;
    }
    EXPECT_EQ(netcommon::NeighbourInArpTable("", "198.51.100.7"), netcommon::Neighbour::None);
    EXPECT_EQ(netcommon::NeighbourInArpTable(std::string(table).substr(0, 100), "198.51.100.7"),
              netcommon::Neighbour::None);  // a table cut inside an entry
}

// An rtnetlink dump as the kernel sends it: RTM_NEWNEIGH messages (an
// ndmsg, then attributes) and NLMSG_DONE.
class Dump {
public:
    // The destination is always packed as a 4-byte IPv4 address, even for AF_INET6 entries, so
    // only the family sets them apart. The link address is six 0x02 bytes, which reads back as
    // "02:02:02:02:02:02".
    Dump& Entry(const char* ip, uint16_t state, uint8_t family = AF_INET) {
        ndmsg entry{};
        entry.ndm_family = family;
        entry.ndm_state = state;
        in_addr address{};
        inet_pton(AF_INET, ip, &address);
        std::string attributes;
        AddAttribute(attributes, NDA_LLADDR, std::string(6, '\x02'));
        AddAttribute(attributes, NDA_DST,
                     std::string(reinterpret_cast<const char*>(&address), sizeof address));
        std::string body(reinterpret_cast<const char*>(&entry), sizeof entry);
        // The ndmsg is padded to NLMSG_ALIGN so the attributes begin where a netlink reader looks
        // for them.
        body.resize(NLMSG_ALIGN(body.size()), '\0');
        Message(RTM_NEWNEIGH, body + attributes);
        return *this;
    }
    Dump& Done() {
        // NLMSG_DONE carries a 4-byte zero payload; with its header the message is 20 bytes.
        Message(NLMSG_DONE, std::string(4, '\0'));
        return *this;
    }
    // Every message is appended here in order, each one aligned.
    std::string bytes;

private:
    static void AddAttribute(std::string& out, uint16_t type, const std::string& value) {
        rtattr a{};
        // rta_len counts the header and the value but not the padding added after it: 4 + 6 = 10
        // for the link address, padded to 12.
        a.rta_len = static_cast<uint16_t>(RTA_LENGTH(value.size()));
        a.rta_type = type;
        out.append(reinterpret_cast<const char*>(&a), sizeof a);
        out += value;
        out.resize(RTA_ALIGN(out.size()), '\0');
    }
    void Message(uint16_t type, const std::string& body) {
        nlmsghdr h{};
        // The length covers the header and the body; the 4-byte padding that follows is not
        // counted.
        h.nlmsg_len = static_cast<uint32_t>(NLMSG_HDRLEN + body.size());
        h.nlmsg_type = type;
        // NLM_F_MULTI marks each message as part of a multi-part dump, as the kernel sends it.
        h.nlmsg_flags = NLM_F_MULTI;
        std::string m(reinterpret_cast<const char*>(&h), sizeof h);
        m.resize(NLMSG_HDRLEN, '\0');
        bytes += m + body;
        // Padding the whole buffer keeps the next message on a 4-byte boundary.
        bytes.resize(NLMSG_ALIGN(bytes.size()), '\0');
    }
};

TEST(NeighbourInDump, StatesTheEndAndBrokenMessages) {
    const std::string dump = Dump()
                                 .Entry("198.51.100.7", NUD_REACHABLE)
                                 .Entry("198.51.100.8", NUD_INCOMPLETE)
                                 .Entry("198.51.100.9", NUD_FAILED)
                                 .Entry("198.51.100.10", NUD_STALE)
                                 .Entry("198.51.100.11", NUD_NONE)
                                 .Entry("198.51.100.12", NUD_FAILED, AF_INET6)
                                 .Entry("203.0.113.5", NUD_FAILED)
                                 .Entry("203.0.113.5", NUD_PERMANENT)
                                 .Done()
                                 .bytes;
    const struct {
        const char* address;
        netcommon::Neighbour state;
    } rows[] = {
        {"198.51.100.7", netcommon::Neighbour::Resolved},
        {"198.51.100.8", netcommon::Neighbour::Unresolved},
        {"198.51.100.9", netcommon::Neighbour::Unresolved},
        {"198.51.100.10", netcommon::Neighbour::Resolved},
        {"198.51.100.11", netcommon::Neighbour::None},  // made, never asked
        {"198.51.100.12", netcommon::Neighbour::None},  // another family
        {"203.0.113.5", netcommon::Neighbour::Resolved},
        {"198.51.100.70", netcommon::Neighbour::None},
        {"not an address", netcommon::Neighbour::None},
    };
    for (const auto& row : rows) {
        bool done = false;
        EXPECT_EQ(netcommon::NeighbourInDump(dump.data(), dump.size(), row.address, done),
                  row.state)
            << row.address;
        // Every real address reads to NLMSG_DONE; only the unparsable address may stop before the
        // end.
        EXPECT_TRUE(done || std::string(row.address) == "not an address") << row.address;
    }
    // Cut anywhere: never read past the end, and no end is seen.
    for (size_t cut = 0; cut < dump.size() - 20; ++cut) {
        bool done = false;
        // A buffer of exactly cut bytes, so any read past it leaves the allocation instead of
        // landing in the rest of the dump.
        const std::vector<char> part(dump.begin(), dump.begin() + static_cast<long>(cut));
        (void)netcommon::NeighbourInDump(part.data(), part.size(), "198.51.100.7", done);
        EXPECT_FALSE(done) << cut;
    }
    // A message that claims more than was read ends the read.
    std::string lying = Dump().Entry("198.51.100.7", NUD_REACHABLE).bytes;
    // On a little-endian host this makes nlmsg_len 127, while the message holds only 16 + 12 + 12
    // + 8 = 48 bytes.
    lying[0] = '\x7f';
    bool done = false;
    EXPECT_EQ(netcommon::NeighbourInDump(lying.data(), lying.size(), "198.51.100.7", done),
              netcommon::Neighbour::None);
    EXPECT_FALSE(done);
}

// The link addresses of the entries that answered ARP, for the memory of
// boxes; cut reads give what was whole.
TEST(NeighbourMacsInDump, AnsweredEntriesWithTheirLinkAddress) {
    // Only IPv4 entries in an answering state, REACHABLE or STALE, give a link address;
    // INCOMPLETE, FAILED and the AF_INET6 entry do not.
    const std::string dump = Dump()
                                 .Entry("198.51.100.7", NUD_REACHABLE)
                                 .Entry("198.51.100.8", NUD_INCOMPLETE)
                                 .Entry("198.51.100.9", NUD_FAILED)
                                 .Entry("198.51.100.10", NUD_STALE)
                                 .Entry("198.51.100.12", NUD_STALE, AF_INET6)
                                 .Done()
                                 .bytes;
    std::map<std::string, std::string> macs;
    bool done = false;
    netcommon::NeighbourMacsInDump(dump.data(), dump.size(), macs, done);
    EXPECT_TRUE(done);
    EXPECT_EQ(macs, (std::map<std::string, std::string>{{"198.51.100.7", "02:02:02:02:02:02"},
                                                        {"198.51.100.10", "02:02:02:02:02:02"}}));
    for (size_t cut = 0; cut < dump.size() - 20; ++cut) {
        std::map<std::string, std::string> part;
        done = false;
        // The full dump is passed with a shorter length. Whatever is found must be among the two
        // answering entries, and without the NLMSG_DONE message done stays false.
        netcommon::NeighbourMacsInDump(dump.data(), cut, part, done);
        EXPECT_FALSE(done) << cut;
        EXPECT_LE(part.size(), 2u) << cut;
    }
}

}  // namespace
