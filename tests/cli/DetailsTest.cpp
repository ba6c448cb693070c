// --details end to end: real Samba servers (smbd for the shares, nmbd so
// that the search lists them) in hosts of the simulated network, each with
// a private configuration and state, and a box whose port 445 accepts and
// never answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "CliFixture.h"
#include "SambaBox.h"

namespace {

using testing::HasSubstr;
using testing::Not;

class DetailsTest : public CliTest {
protected:
    // A Samba server at `ip` (testsupport::SambaBox): the shares Photos (its
    // comment carries control bytes), Backups and the hidden Secret$;
    // `global` adds lines to its [global] section. `smbd` false: nmbd alone
    // (the box is listed, its port 445 is someone else's).
    void Samba(const std::string& host, const std::string& lan, const std::string& ip,
               const std::string& name, const std::string& global, bool smbd = true) {
        boxes_.push_back(
            std::make_unique<testsupport::SambaBox>(lab_, host, lan, ip, name, global, smbd));
        ASSERT_TRUE(boxes_.back()->ready()) << boxes_.back()->Output();
    }
    static std::map<std::string, json> ByIp(const std::string& out) {
        std::map<std::string, json> rows;
        for (const json& row : json::parse(out)) rows[row.at("ip").get<std::string>()] = row;
        return rows;
    }

    std::vector<std::unique_ptr<testsupport::SambaBox>> boxes_;
    std::vector<std::unique_ptr<Process>> daemons_;
};

const char* const kGuest = testsupport::kSambaGuest;

// A guest box, one that still speaks SMB1 and one that refuses guests: the
// shares a guest may open (not the hidden one, the comment's control bytes
// escaped in JSON), SMB1 only where it is on, and a word where a log-in is
// asked for; to the schema.
TEST_F(DetailsTest, SharesSmb1AndRefusalOfRealSambaServers) {
    REQUIRE_TOOLS("nmbd", "smbd");
    Samba("g", "A", "198.51.100.50", "GUESTBOX", kGuest);
    Samba("o", "A", "198.51.100.51", "OLDBOX", std::string(kGuest) + "server min protocol = NT1\n");
    Samba("r", "B", "203.0.113.50", "LOCKEDBOX", "map to guest = never\nrestrict anonymous = 2\n");
    TempDir dir;
    Process cli({"sh", "-c",
                 std::string(NASFINDER_CLI) + " --details --json --wait 2 --sources netbios > " +
                     dir.path() + "/rows.json; cat " + dir.path() + "/rows.json"});
    ASSERT_EQ(Run(cli), 0) << cli.Stderr();
    std::string verdict;
    EXPECT_EQ(
        testsupport::RunCommand(
            {"/usr/bin/python3", VALIDATE_JSON, ROW_SCHEMA, dir.path() + "/rows.json"}, &verdict),
        0)
        << verdict;
    EXPECT_THAT(cli.Stdout(), HasSubstr("Family \\u001b[31mphotos\\u0007"));
    auto rows = ByIp(cli.Stdout());
    ASSERT_EQ(rows.size(), 3u) << cli.Stdout();
    const json photos = {{"name", "Photos"}, {"comment", "Family \x1b[31mphotos\x07"}};
    const json backups = {{"name", "Backups"}, {"comment", nullptr}};
    const json& guest = rows["198.51.100.50"];
    EXPECT_EQ(guest.at("shares"), json::array({photos, backups})) << guest;
    EXPECT_EQ(guest.at("shares_total"), 2) << "the hidden share is not counted";
    EXPECT_EQ(guest.at("shares_truncated"), false);
    EXPECT_EQ(guest.at("smb"),
              json({{"smb1", false}, {"dialect", "SMB3_11"}, {"login_required", false}}));
    const json& old = rows["198.51.100.51"];
    EXPECT_EQ(old.at("shares").size(), 2u) << old;
    EXPECT_EQ(old.at("smb").at("smb1"), true) << old;
    const json& locked = rows["203.0.113.50"];
    EXPECT_EQ(locked.at("shares"), json::array()) << locked;
    EXPECT_EQ(locked.at("smb").at("login_required"), true) << locked;
    EXPECT_EQ(locked.at("smb").at("smb1"), false) << locked;
}

// A box whose port 445 accepts and never answers: a search without
// --details never connects to it; with --details the box is asked, listed
// without shares, and the whole run ends within the bound.
TEST_F(DetailsTest, StallingBoxIsAskedOnlyWithDetailsAndWithinTheBound) {
    REQUIRE_TOOLS("nmbd");
    Samba("s", "A", "198.51.100.60", "STALLBOX", kGuest, false);
    daemons_.push_back(lab_.Start(
        "s", {"/usr/bin/python3", "-c",
              "import socket\n"
              "s = socket.socket()\n"
              "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
              "s.bind(('198.51.100.60', 445)); s.listen(16)\n"
              "print('ready', flush=True)\n"
              "held = []\n"
              "while True:\n"
              "    held.append(s.accept()[0]); print('accepted', len(held), flush=True)\n"}));
    Process& fake = *daemons_.back();
    ASSERT_TRUE(fake.WaitForOutput("ready", std::chrono::seconds(10))) << fake.Stdout();

    Process plain(Cli({"--json", "--wait", "2"}));
    ASSERT_EQ(Run(plain), 0) << plain.Stderr();
    EXPECT_EQ(ByIp(plain.Stdout()).count("198.51.100.60"), 1u) << plain.Stdout();
    EXPECT_THAT(fake.Stdout(), Not(HasSubstr("accepted"))) << "a plain search connected";

    const auto start = std::chrono::steady_clock::now();
    Process details(Cli({"--details", "--json", "--wait", "2", "--sources", "netbios"}));
    ASSERT_EQ(Run(details), 0) << details.Stderr();
    // The search's 2 s, at most 10 s for the details, and the program's own
    // start and stop.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(13));
    EXPECT_THAT(fake.Stdout(), HasSubstr("accepted"));
    const json row = ByIp(details.Stdout())["198.51.100.60"];
    EXPECT_EQ(row.at("shares"), nullptr) << row;
    EXPECT_EQ(row.at("smb"), nullptr) << row;

    // Ctrl-C while the stalling box is asked: the helper is killed, the rows
    // found are printed, and the status says the run was cut short.
    const size_t before = Occurrences(fake.Stdout(), "accepted");
    Process cut(Cli({"--details", "--json", "--wait", "2", "--sources", "netbios"}));
    ASSERT_TRUE(testsupport::Eventually(
        [&] { return Occurrences(fake.Stdout(), "accepted") > before; }, std::chrono::seconds(10)))
        << fake.Stdout();
    cut.Signal(SIGINT);
    // Well before the helpers' own 10 s: it did not wait for them.
    EXPECT_EQ(cut.Wait(std::chrono::seconds(8)), 128 + SIGINT) << cut.Stderr();
    EXPECT_EQ(ByIp(cut.Stdout()).count("198.51.100.60"), 1u) << cut.Stdout();
}

}  // namespace
