// DNS-SD without the finder's avahi daemon: nasfinder-cli asks the LAN
// itself, with one-shot multicast DNS queries, and real avahi daemons on the
// device hosts answer.
#include <gmock/gmock.h>

#include <map>

#include "CliFixture.h"

namespace {

using testing::HasSubstr;
using testing::Not;

// Device hosts with avahi daemons of their own; none in the finder, and no
// system bus there either (a container, a minimal desktop).
class MdnsQueryTest : public CliTest {
protected:
    void SetUp() override { REQUIRE_TOOLS("dbus-daemon", "avahi-daemon", "avahi-publish"); }
    std::string AvahiHost(const std::string& host, const std::string& lan, const std::string& ip) {
        lab_.AddHost(host, lan, {ip});
        return lab_.StartAvahi(host, "eth0");
    }
    static std::vector<std::string> Env() {
        return {"DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/bus"};
    }
    std::vector<std::unique_ptr<Process>> publishers_;
};

// A box publishing SMB with a model and AFP is one row by name and model,
// on either LAN; the user is told once how DNS-SD is asked.
TEST_F(MdnsQueryTest, BoxesAreListedByNameAndModelOneRowEach) {
    const std::string office = AvahiHost("office", "A", "198.51.100.40");
    publishers_.push_back(
        lab_.Publish("office", office, {"-s", "Office NAS", "_smb._tcp", "445", "model=DS-918"}));
    publishers_.push_back(
        lab_.Publish("office", office, {"-s", "Office NAS", "_afpovertcp._tcp", "548"}));
    const std::string lab = AvahiHost("lab", "B", "203.0.113.40");
    publishers_.push_back(
        lab_.Publish("lab", lab, {"-s", "Lab store", "_nfs._tcp", "2049", "md=Store 2"}));

    Process cli(Cli({"--wait", "2", "--json"}), Env());
    ASSERT_EQ(Run(cli), 0) << cli.Stderr();
    std::map<std::string, json> byIp;
    size_t rows = 0;
    for (const json& row : json::parse(cli.Stdout())) {
        byIp[row.at("ip").get<std::string>()] = row;
        ++rows;
    }
    ASSERT_EQ(rows, 2u) << cli.Stdout();
    const json& o = byIp["198.51.100.40"];
    EXPECT_EQ(o.at("source"), "mdns");
    EXPECT_EQ(o.at("host"), "Office NAS");
    EXPECT_EQ(o.at("model"), "DS-918");
    EXPECT_EQ(o.at("services"), json::parse(R"([{"type": "_afpovertcp._tcp", "port": 548},
                                                 {"type": "_smb._tcp", "port": 445}])"));
    EXPECT_EQ(byIp["203.0.113.40"].at("host"), "Lab store");
    EXPECT_EQ(byIp["203.0.113.40"].at("model"), "Store 2");
    const std::string err = cli.Stderr();
    EXPECT_EQ(Occurrences(err, "DNS-SD is asked directly because the avahi daemon is not running"),
              1u)
        << err;
    EXPECT_THAT(err, Not(HasSubstr("other makers is off")));
}

// A hostile responder beside a real box: a compression loop, terminal
// escapes and a bidi mark in its names, and an address record that puts the
// real box's name elsewhere. The real box's row is what its own daemon says;
// the responder's own row keeps its text, escaped; no row for the address
// the record named.
TEST_F(MdnsQueryTest, AHostileResponderChangesNothingOfTheRealBox) {
    const std::string office = AvahiHost("office", "A", "198.51.100.40");
    publishers_.push_back(
        lab_.Publish("office", office, {"-s", "Office NAS", "_smb._tcp", "445", "model=DS-918"}));
    lab_.AddHost("evil", "A", {"198.51.100.41"});
    std::unique_ptr<Process> evil = lab_.Start(
        "evil", {"/usr/bin/python3", LANSIM, "--address", "198.51.100.41", "--mdns", "hostile"});
    ASSERT_TRUE(evil->WaitForOutput("ready", std::chrono::seconds(10))) << evil->Stdout();

    Process cli(Cli({"--json"}), Env());
    ASSERT_EQ(Run(cli), 0) << cli.Stderr();
    EXPECT_THAT(evil->Stdout(), HasSubstr("answered")) << "the responder was asked";
    std::map<std::string, json> byIp;
    for (const json& row : json::parse(cli.Stdout())) byIp[row.at("ip").get<std::string>()] = row;
    ASSERT_EQ(byIp.count("198.51.100.40"), 1u) << cli.Stdout();
    EXPECT_EQ(byIp["198.51.100.40"].at("host"), "Office NAS");
    EXPECT_EQ(byIp["198.51.100.40"].at("model"), "DS-918");
    EXPECT_EQ(byIp.count("198.51.100.66"), 0u) << cli.Stdout();
    ASSERT_EQ(byIp.count("198.51.100.41"), 1u) << cli.Stdout();
    EXPECT_EQ(byIp["198.51.100.41"].at("host"), "Evil\x1b[31m\u202eNAS\x07");
    EXPECT_EQ(byIp.size(), 2u) << cli.Stdout();

    // The table shows the same rows with nothing a terminal would act on.
    Process table(Cli({}), Env());
    ASSERT_EQ(Run(table), 0) << table.Stderr();
    const std::string out = table.Stdout();
    EXPECT_THAT(out, HasSubstr("Office NAS"));
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    EXPECT_EQ(out.find('\x07'), std::string::npos) << out;
    EXPECT_EQ(out.find("\u202e"), std::string::npos) << out;
}

// A forger beside a real box sees each of our questions on the group and
// answers it in the box's name (the box's address as its source, from a
// raw socket, with the id and the questions it saw): an announcement and an
// answer that say the box's goodbye, and an instance "EVIL TAKEOVER" with
// model=EVIL (the box names no model: nothing to outrank it). The box still
// answers, so it stays, with its name, in a search and in --watch; the
// forger's instance shows nowhere.
TEST_F(MdnsQueryTest, ForgedGoodbyesAndInstancesInTheBoxsNameChangeNothing) {
    const std::string office = AvahiHost("office", "A", "198.51.100.40");
    publishers_.push_back(lab_.Publish("office", office, {"-s", "Office NAS", "_smb._tcp", "445"}));
    lab_.AddHost("forger", "A", {"198.51.100.42"});
    std::unique_ptr<Process> forger =
        lab_.Start("forger", {"/usr/bin/python3", LANSIM, "--address", "198.51.100.42", "--mdns",
                              "forger", "--spoof-from", "198.51.100.40", "--goodbye", "Office NAS",
                              "--instance", "EVIL TAKEOVER", "--delay", "0.1"});
    ASSERT_TRUE(forger->WaitForOutput("ready", std::chrono::seconds(10))) << forger->Stdout();

    Process cli(Cli({"--json"}), Env());
    ASSERT_EQ(Run(cli), 0) << cli.Stderr();
    EXPECT_THAT(forger->Stdout(), HasSubstr("search")) << "the forger saw our question";
    const json rows = json::parse(cli.Stdout());
    ASSERT_EQ(rows.size(), 1u) << cli.Stdout();
    EXPECT_EQ(rows[0].at("ip"), "198.51.100.40");
    EXPECT_EQ(rows[0].at("host"), "Office NAS");
    EXPECT_THAT(cli.Stdout(), Not(HasSubstr("EVIL")));

    Process watch(Cli({"--watch", "--json", "--interval", "1"}), Env());
    ASSERT_TRUE(watch.WaitForOutput("\"appeared\"", std::chrono::seconds(10))) << watch.Stderr();
    // Three direct searches (each of three copies), every query forged at.
    const size_t seen = Occurrences(forger->Stdout(), "search");
    EXPECT_TRUE(
        testsupport::Eventually([&] { return Occurrences(forger->Stdout(), "search") >= seen + 9; },
                                std::chrono::seconds(30)));
    EXPECT_THAT(forger->Stdout(), HasSubstr("follow-up")) << "the box was asked again";
    watch.Signal(SIGTERM);
    EXPECT_EQ(Run(watch), 0) << watch.Stderr();
    EXPECT_THAT(watch.Stdout(), Not(HasSubstr("disappeared")));
    EXPECT_THAT(watch.Stdout(), Not(HasSubstr("EVIL")));
    EXPECT_THAT(watch.Stdout(), HasSubstr("\"Office NAS\""));
}

// --watch follows the LAN: a box appears, and goes once its daemon stops
// (it says goodbye and answers no more searches).
TEST_F(MdnsQueryTest, WatchSeesABoxComeAndGo) {
    const std::string office = AvahiHost("office", "A", "198.51.100.40");
    publishers_.push_back(lab_.Publish("office", office, {"-s", "Office NAS", "_smb._tcp", "445"}));
    Process cli(Cli({"--watch", "--json", "--interval", "1"}), Env());
    ASSERT_TRUE(cli.WaitForOutput("\"appeared\"", std::chrono::seconds(10))) << cli.Stderr();
    EXPECT_THAT(cli.Stdout(), HasSubstr("\"source\":\"mdns\""));
    lab_.StopAvahi("office");
    // Two missed searches, direct searches at least 4 s apart.
    EXPECT_TRUE(cli.WaitForOutput("\"disappeared\"", std::chrono::seconds(20))) << cli.Stdout();
    cli.Signal(SIGTERM);
    EXPECT_EQ(Run(cli), 0) << cli.Stderr();
}

}  // namespace
