// Other makers' file servers found through WS-Discovery, NetBIOS and UPnP,
// end to end: the real wsdd, nmbd and minidlna each in a simulated host of
// their own, and hosts of our own simulator (lansim) for what they will not
// do.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <list>
#include <map>
#include <sstream>
#include <thread>

#include "CliFixture.h"
#include "sources/netbios/NodeStatus.h"

namespace {

using testing::HasSubstr;
using testing::Not;

class LanSourcesTest : public CliTest {
protected:
    // wsdd for a Samba server named `name` in `workgroup`, once its Hello is
    // on the LAN: it joins the group at once but, here, answers nothing for
    // seconds after (a name lookup of its own stalls in the namespace).
    void Wsdd(const std::string& host, const std::string& ip, const std::string& name,
              const std::string& workgroup, const std::string& uuid) {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        const int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(3702);
        bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any);
        for (const char* local : {"198.51.100.1", "203.0.113.1"}) {
            ip_mreq join{};
            inet_pton(AF_INET, "239.255.255.250", &join.imr_multiaddr);
            inet_pton(AF_INET, local, &join.imr_interface);
            setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join);
        }
        timeval tv{0, 200000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        daemons_.push_back(lab_.Start(host, {"python3", "/usr/sbin/wsdd", "-i", "eth0", "-4", "-v",
                                             "-n", name, "-w", workgroup, "-U", uuid}));
        bool hello = false;
        for (int i = 0; i < 150 && !hello; ++i) {
            char buf[4096];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n =
                recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            char text[INET_ADDRSTRLEN] = "";
            inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
            hello = n > 0 && ip == text &&
                    std::string(buf, static_cast<size_t>(n)).find("Hello") != std::string::npos;
        }
        close(fd);
        ASSERT_TRUE(hello) << daemons_.back()->Stdout();
    }
    // nmbd alone, with a private configuration, once it answers a node
    // status request.
    void Nmbd(const std::string& host, const std::string& ip, const std::string& name,
              const std::string& workgroup) {
        const std::string dir = dirs_.emplace_back().path();
        // nmbd wants its socket directory open to all (0755).
        ASSERT_EQ(testsupport::RunCommand({"install", "-d", "-m", "0755", dir + "/sock"}), 0);
        std::ofstream(dir + "/smb.conf")
            << "[global]\nnetbios name = " << name << "\nworkgroup = " << workgroup
            << "\ninterfaces = eth0\nbind interfaces only = yes\n"
            << "lock directory = " << dir << "\nstate directory = " << dir
            << "\ncache directory = " << dir << "\npid directory = " << dir
            << "\nprivate dir = " << dir << "\nlog file = " << dir << "/log"
            << "\nnmbd:socket dir = " << dir << "/sock\n";
        daemons_.push_back(lab_.Start(host, {"nmbd", "-F", "--no-process-group", "--debug-stdout",
                                             "--configfile=" + dir + "/smb.conf"}));
        ASSERT_TRUE(Answers(ip)) << daemons_.back()->Stdout();
    }
    // minidlna in a host that is there already, with this friendly name and
    // presentation URL ("" for none); not waited for.
    Process& Minidlna(const std::string& host, const std::string& name,
                      const std::string& presentation) {
        const std::string dir = dirs_.emplace_back().path();
        EXPECT_EQ(
            testsupport::RunCommand({"mkdir", "-p", dir + "/media", dir + "/db", dir + "/log"}), 0);
        std::ofstream conf(dir + "/minidlna.conf");
        conf << "network_interface=eth0\nport=8200\nfriendly_name=" << name << "\n";
        if (!presentation.empty()) conf << "presentation_url=" << presentation << "\n";
        conf << "media_dir=" << dir << "/media\ndb_dir=" << dir << "/db\nlog_dir=" << dir
             << "/log\n";
        conf.close();
        daemons_.push_back(lab_.Start(
            host, {"minidlnad", "-d", "-f", dir + "/minidlna.conf", "-P", dir + "/minidlna.pid"}));
        return *daemons_.back();
    }
    // lansim in a host of its own (`lan` "": a host that is there already),
    // once its sockets are open.
    Process& Lansim(const std::string& host, const std::string& lan, const std::string& ip,
                    std::vector<std::string> args) {
        if (!lan.empty()) lab_.AddHost(host, lan, {ip});
        args.insert(args.begin(), {"/usr/bin/python3", LANSIM, "--address", ip});
        daemons_.push_back(lab_.Start(host, args));
        EXPECT_TRUE(daemons_.back()->WaitForOutput("ready", std::chrono::seconds(10)))
            << daemons_.back()->Stdout();
        return *daemons_.back();
    }
    // Whether `ip` answers a node status request within ten seconds (asked
    // from this process, in the finder host).
    static bool Answers(const std::string& ip) {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        timeval tv{0, 200000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(netbios::kPort);
        inet_pton(AF_INET, ip.c_str(), &to.sin_addr);
        bool answered = false;
        for (int i = 0; i < 50 && !answered; ++i) {
            const auto request = netbios::NodeStatusRequest(static_cast<uint16_t>(i));
            sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to),
                   sizeof to);
            uint8_t buf[1024];
            answered = recv(fd, buf, sizeof buf, 0) > 0;
        }
        close(fd);
        return answered;
    }
    static std::map<std::string, json> ByIp(const std::string& out) {
        std::map<std::string, json> rows;
        for (const json& row : json::parse(out)) rows[row.at("ip").get<std::string>()] = row;
        return rows;
    }

    std::list<TempDir> dirs_;  // a list: a TempDir removes its directory when it goes
    std::vector<std::unique_ptr<Process>> daemons_;
};

// A Samba server with wsdd on the second LAN, an older box that answers
// only NetBIOS on the first, and a vendor device whose address also runs
// wsdd and nmbd: three rows, the vendor's its own, each with its name and
// workgroup, in JSON (to the schema) and in the table.
TEST_F(LanSourcesTest, RealWsddAndNmbdAreListedOnceEachWithNameAndWorkgroup) {
    REQUIRE_TOOLS("wsdd", "nmbd");
    lab_.AddHost("samba", "B", {"203.0.113.30"});
    Wsdd("samba", "203.0.113.30", "FILER", "HOME", "11111111-2222-3333-4444-555555555555");
    lab_.AddHost("old", "A", {"198.51.100.20"});
    Nmbd("old", "198.51.100.20", "OLDBOX", "OFFICE");
    sims_.push_back(Sim("vorn", "A", {DeviceSpec("198.51.100.10", "VORN", "vorn-a", "V4")}));
    Wsdd("vorn", "198.51.100.10", "VORNBOX", "HOME", "11111111-2222-3333-4444-666666666666");
    Nmbd("vorn", "198.51.100.10", "VORNBOX", "HOME");

    Process cli(Cli({"--wait", "4", "--json"}));
    ASSERT_EQ(Run(cli), 0) << cli.Stderr();
    ExpectValidRows(cli.Stdout());
    auto rows = ByIp(cli.Stdout());
    ASSERT_EQ(rows.size(), 3u) << cli.Stdout();
    const json& filer = rows["203.0.113.30"];
    EXPECT_EQ(filer.at("source"), "wsd");
    EXPECT_EQ(filer.at("name"), "FILER");
    EXPECT_EQ(filer.at("host"), "FILER");
    EXPECT_EQ(filer.at("workgroup"), "HOME");
    EXPECT_EQ(filer.at("share"), "smb://203.0.113.30");
    const json& old = rows["198.51.100.20"];
    EXPECT_EQ(old.at("source"), "netbios");
    EXPECT_EQ(old.at("sources"), json({"netbios"}));
    EXPECT_EQ(old.at("name"), "OLDBOX");
    EXPECT_EQ(old.at("workgroup"), "OFFICE");
    // Samba sends a MAC of zeros, which is not taken: the neighbour table's
    // entry after its answer names the box's own.
    EXPECT_NE(old.at("mac"), "00:00:00:00:00:00");
    EXPECT_EQ(old.at("mac"), HostMac("old"));
    const json& vorn = rows["198.51.100.10"];
    EXPECT_EQ(vorn.at("source"), "vendor");
    EXPECT_EQ(vorn.at("host"), "vorn-a") << "the vendor's row wins";
    EXPECT_EQ(vorn.at("sources"), json({"vendor", "wsd", "netbios"}));

    Process table(Cli({"--wait", "4"}));
    ASSERT_EQ(Run(table), 0) << table.Stderr();
    EXPECT_THAT(table.Stdout(), HasSubstr("FILER"));
    EXPECT_THAT(table.Stdout(), HasSubstr("(wsd)"));
    EXPECT_THAT(table.Stdout(), HasSubstr("OLDBOX"));
    EXPECT_THAT(table.Stdout(), HasSubstr("(netbios)"));

    // Chosen sources only: NetBIOS alone finds the old box and the vendor
    // device's nmbd, as rows of its own.
    Process netbiosOnly(Cli({"--wait", "3", "--json", "--sources", "netbios"}));
    ASSERT_EQ(Run(netbiosOnly), 0) << netbiosOnly.Stderr();
    rows = ByIp(netbiosOnly.Stdout());
    EXPECT_EQ(rows.size(), 2u) << netbiosOnly.Stdout();
    EXPECT_EQ(rows["198.51.100.10"].at("name"), "VORNBOX");
    EXPECT_THAT(netbiosOnly.Stderr(), Not(HasSubstr("mDNS"))) << "DNS-SD was not asked for";
}

// wsdd says Bye when it stops: its row leaves --watch at once.
TEST_F(LanSourcesTest, WsddThatStopsLeavesWatch) {
    REQUIRE_TOOLS("wsdd");
    lab_.AddHost("samba", "B", {"203.0.113.30"});
    Wsdd("samba", "203.0.113.30", "FILER", "HOME", "11111111-2222-3333-4444-555555555555");
    Process cli(Cli({"--watch", "--json", "--sources", "wsd"}));
    ASSERT_TRUE(cli.WaitForOutput("\"workgroup\":\"HOME\"", std::chrono::seconds(10)))
        << cli.Stdout() << cli.Stderr();
    EXPECT_EQ(Occurrences(cli.Stdout(), "\"appeared\""), 1u) << cli.Stdout();
    daemons_.back()->Signal(SIGTERM);
    EXPECT_TRUE(cli.WaitForOutput("\"disappeared\"", std::chrono::seconds(8))) << cli.Stdout();
    EXPECT_THAT(cli.Stdout(), testing::ContainsRegex("disappeared.*203\\.0\\.113\\.30"));
    cli.Signal(SIGTERM);
    EXPECT_EQ(Run(cli), 0) << cli.Stderr();
}

// A Samba server switched on while a watch runs is listed from its Hello,
// not at the next search: wsdd's Hello names no Types, so the finder asks
// with a Probe.
TEST_F(LanSourcesTest, WsddStartedDuringAWatchIsListedFromItsHello) {
    REQUIRE_TOOLS("wsdd");
    Process cli(Cli({"--watch", "--json", "--sources", "wsd", "--interval", "600"}));
    lab_.AddHost("samba", "A", {"198.51.100.30"});
    // The watch's own search is over before wsdd starts (its answers come
    // within half a second).
    std::this_thread::sleep_for(std::chrono::seconds(2));
    Wsdd("samba", "198.51.100.30", "LATECOMER", "HOME", "11111111-2222-3333-4444-666666666666");
    EXPECT_TRUE(cli.WaitForOutput("\"workgroup\":\"HOME\"", std::chrono::seconds(20)))
        << cli.Stdout() << cli.Stderr();
    EXPECT_THAT(cli.Stdout(), HasSubstr("LATECOMER"));
    cli.Signal(SIGTERM);
    EXPECT_EQ(Run(cli), 0) << cli.Stderr();
}

// Hosts that answer as no honest one does: none of them takes over another
// host's row, reaches another host, exhausts the search or reaches the
// terminal raw, and the honest rows still get their names in time.
TEST_F(LanSourcesTest, HostileHostsHoldNoSway) {
    const std::string honestUrn = "urn:uuid:00000000-0000-4000-8000-000000000030";
    Lansim(
        "honest", "A", "198.51.100.30",
        {"--wsd", "computer", "--name", "HONEST", "--urn", honestUrn, "--presentation", "/admin/"});
    Lansim("printer", "A", "198.51.100.31", {"--wsd", "printer", "--name", "PRINTER"});
    Process& elsewhere = Lansim("victim", "A", "198.51.100.32", {"--listen", "5357"});
    Lansim("pointer", "A", "198.51.100.33",
           {"--wsd", "computer", "--xaddrs", "http://198.51.100.32:5357/x", "--name", "PTR"});
    Lansim("bomb", "A", "198.51.100.34", {"--wsd", "computer", "--http", "doctype"});
    Lansim("huge", "A", "198.51.100.35", {"--wsd", "computer", "--http", "huge"});
    Lansim("silent", "A", "198.51.100.36", {"--wsd", "computer", "--http", "silent"});
    Lansim("escape", "B", "203.0.113.37",
           {"--wsd", "computer", "--name", "EV\\x1b[31mIL\\xff\\xfe"});
    // Answers in the honest host's name, and says Bye for it.
    Lansim("thief", "B", "203.0.113.38",
           {"--wsd", "computer", "--urn", honestUrn, "--bye-after-answer", "--name", "THIEF"});
    Lansim("nb-short", "B", "203.0.113.40", {"--netbios", "short", "--name", "SHORTSTAT"});
    Lansim("nb-cut", "B", "203.0.113.41", {"--netbios", "truncated", "--name", "CUT"});
    Lansim("nb-lies", "B", "203.0.113.42", {"--netbios", "lying", "--name", "LIAR"});
    Lansim("nb-escape", "B", "203.0.113.43", {"--netbios", "ok", "--name", "NB\\x1b]0;x\\x07"});

    // The silent server holds its fetch for the whole 5 s limit.
    Process cli(Cli({"--wait", "7", "--json", "--sources", "wsd,netbios"}));
    ASSERT_EQ(Run(cli), 0) << cli.Stderr();
    auto rows = ByIp(cli.Stdout());
    // The thief's answers and Byes in its name changed nothing of it.
    EXPECT_EQ(rows["198.51.100.30"].at("name"), "HONEST") << cli.Stdout();
    EXPECT_EQ(rows["198.51.100.30"].at("workgroup"), "SIMGROUP");
    EXPECT_EQ(rows["198.51.100.30"].at("url"), "http://198.51.100.30:5357/admin/")
        << "its PresentationUrl, resolved against the XAddr";
    EXPECT_EQ(rows.count("198.51.100.31"), 0u) << "a printer is not storage";
    EXPECT_EQ(rows.count("198.51.100.32"), 0u);
    EXPECT_EQ(Occurrences(elsewhere.Stdout(), "connection"), 0u)
        << "XAddrs naming another host reach nobody";
    for (const char* ip : {"198.51.100.33", "198.51.100.34", "198.51.100.35", "198.51.100.36"}) {
        ASSERT_EQ(rows.count(ip), 1u) << ip << " answered as a computer";
        EXPECT_TRUE(rows[ip].at("name").is_null()) << ip << ": no metadata kept";
        EXPECT_EQ(rows[ip].at("host"), ip);
    }
    if (rows.count("203.0.113.38") != 0) {
        EXPECT_EQ(rows["203.0.113.38"].at("name"), "THIEF") << "its own row, at its own address";
    }
    EXPECT_EQ(rows["203.0.113.40"].at("name"), "SHORTSTAT") << "a short statistics block is fine";
    EXPECT_EQ(rows.count("203.0.113.41"), 0u) << "cut";
    EXPECT_EQ(rows.count("203.0.113.42"), 0u) << "lies about its counts";
    EXPECT_EQ(rows.size() - rows.count("203.0.113.38"), 8u) << cli.Stdout();

    Process table(Cli({"--wait", "3", "--sources", "wsd,netbios"}));
    ASSERT_EQ(Run(table), 0) << table.Stderr();
    EXPECT_THAT(table.Stdout(), HasSubstr("EV\\x1b[31mIL\\xff\\xfe"));
    EXPECT_THAT(table.Stdout(), HasSubstr("NB\\x1b]0;x\\x07"));
    EXPECT_EQ(table.Stdout().find('\x1b'), std::string::npos) << "no raw escape on the terminal";
    EXPECT_EQ(table.Stdout().find('\x07'), std::string::npos);
}

// A host that answers every node status request in a real box's name,
// from the box's own address, 0.2 s after the box: the box keeps its own
// name (its answer to a request of its own decides), and the forger gets no
// row.
TEST_F(LanSourcesTest, AForgedNodeStatusAnswerDoesNotRenameABox) {
    REQUIRE_TOOLS("nmbd");
    lab_.AddHost("filer", "A", {"198.51.100.30"});
    Nmbd("filer", "198.51.100.30", "REALBOX", "REALGROUP");
    Lansim(
        "forger", "A", "198.51.100.31",
        {"--netbios", "ok", "--name", "HIJACK", "--delay", "0.2", "--spoof-from", "198.51.100.30"});
    Process cli(Cli({"--wait", "3", "--json", "--sources", "netbios"}));
    ASSERT_EQ(Run(cli), 0) << cli.Stderr();
    auto rows = ByIp(cli.Stdout());
    ASSERT_EQ(rows.count("198.51.100.30"), 1u) << cli.Stdout();
    EXPECT_EQ(rows["198.51.100.30"].at("name"), "REALBOX") << cli.Stdout();
    EXPECT_EQ(rows.count("198.51.100.31"), 0u);
}

// Answers forged from the LAN's network and broadcast addresses (no host
// has either) make no row; a real box beside them is listed.
TEST_F(LanSourcesTest, NoRowAtASubnetsNetworkOrBroadcastAddress) {
    Lansim("edge0", "A", "198.51.100.33",
           {"--netbios", "ok", "--name", "EDGE0", "--spoof-from", "198.51.100.0"});
    Lansim("edge255", "A", "198.51.100.34",
           {"--netbios", "ok", "--name", "EDGE255", "--spoof-from", "198.51.100.255"});
    Lansim("real", "A", "198.51.100.35", {"--netbios", "ok", "--name", "REALNB"});
    Process cli(Cli({"--wait", "3", "--json", "--sources", "netbios"}));
    ASSERT_EQ(Run(cli), 0) << cli.Stderr();
    auto rows = ByIp(cli.Stdout());
    EXPECT_EQ(rows.count("198.51.100.0"), 0u) << cli.Stdout();
    EXPECT_EQ(rows.count("198.51.100.255"), 0u) << cli.Stdout();
    ASSERT_EQ(rows.count("198.51.100.35"), 1u) << cli.Stdout();
    EXPECT_EQ(rows["198.51.100.35"].at("name"), "REALNB");
}

// A box that answers NetBIOS at once and WS-Discovery 1.5 s later is found
// by "wsd" all the same (the table's order, not the race), in the JSON, the
// table's label and --watch, whose every line carries its time.
TEST_F(LanSourcesTest, TheSameNetworkGivesTheSameLabelsWhateverAnsweredFirst) {
    Lansim("both", "A", "198.51.100.36", {"--netbios", "ok", "--name", "BOTH"});
    Lansim("both", "", "198.51.100.36", {"--wsd", "computer", "--name", "BOTH", "--delay", "1.5"});
    Process cli(Cli({"--wait", "4", "--json", "--sources", "wsd,netbios"}));
    ASSERT_EQ(Run(cli), 0) << cli.Stderr();
    auto rows = ByIp(cli.Stdout());
    ASSERT_EQ(rows.count("198.51.100.36"), 1u) << cli.Stdout();
    EXPECT_EQ(rows["198.51.100.36"].at("source"), "wsd");
    EXPECT_EQ(rows["198.51.100.36"].at("sources"), json({"wsd", "netbios"}));

    Process watch(Cli({"--watch", "--json", "--interval", "30", "--sources", "wsd,netbios"}));
    ASSERT_TRUE(watch.WaitForOutput("\"source\":\"wsd\"", std::chrono::seconds(10)))
        << watch.Stdout();
    watch.Signal(SIGTERM);
    EXPECT_EQ(Run(watch), 0) << watch.Stderr();
    std::istringstream lines(watch.Stdout());
    std::string line;
    size_t events = 0;
    while (std::getline(lines, line)) {
        const json event = json::parse(line);
        ++events;
        EXPECT_THAT(event.at("time").get<std::string>(),
                    testing::MatchesRegex("20[0-9-]{8}T[0-9:]{8}[+-][0-9][0-9]:[0-9][0-9]"));
    }
    EXPECT_GE(events, 1u);
}

// minidlna, as a NAS runs it, with its administration on port 5000: one
// row by its friendly name, its page the presentation URL, in JSON and in
// the table; a vendor device that also serves UPnP keeps its own row and
// http://IP.
TEST_F(LanSourcesTest, RealMinidlnaIsListedOnceWithItsPage) {
    REQUIRE_TOOLS("minidlnad");
    lab_.AddHost("dlna", "A", {"198.51.100.70"});
    Process& dlna = Minidlna("dlna", "Family Media", "http://198.51.100.70:5000/");
    ASSERT_TRUE(dlna.WaitForOutput("HTTP listening on port", std::chrono::seconds(10)))
        << dlna.Stdout();
    sims_.push_back(Sim("vorn", "A", {DeviceSpec("198.51.100.10", "VORN", "vorn-a", "V4")}));
    Lansim("vorn", "", "198.51.100.10",
           {"--upnp", "media", "--presentation", "http://198.51.100.10:5000/"});

    Process cli(Cli({"--wait", "3", "--json"}));
    ASSERT_EQ(Run(cli), 0) << cli.Stderr();
    ExpectValidRows(cli.Stdout());
    auto rows = ByIp(cli.Stdout());
    ASSERT_EQ(rows.size(), 2u) << cli.Stdout();
    const json& media = rows["198.51.100.70"];
    EXPECT_EQ(media.at("source"), "upnp");
    EXPECT_EQ(media.at("host"), "Family Media");
    EXPECT_EQ(media.at("url"), "http://198.51.100.70:5000/");
    EXPECT_EQ(media.at("share"), "smb://198.51.100.70");
    const json& vorn = rows["198.51.100.10"];
    EXPECT_EQ(vorn.at("source"), "vendor");
    EXPECT_EQ(vorn.at("url"), "http://198.51.100.10") << "the vendors' rows open http://IP";
    EXPECT_EQ(vorn.at("sources"), json({"vendor", "upnp"}));

    Process table(Cli({"--wait", "3", "--sources", "upnp"}));
    ASSERT_EQ(Run(table), 0) << table.Stderr();
    EXPECT_THAT(table.Stdout(), HasSubstr("Family Media"));
    EXPECT_THAT(table.Stdout(), HasSubstr("(upnp)"));
    EXPECT_THAT(table.Stdout(), HasSubstr("\n  page: http://198.51.100.70:5000/\n"));
}

// A file server first heard by NetBIOS, whose media server starts while a
// watch runs: the watch tells it once as it appeared (by its NetBIOS name,
// http://IP) and again, "changed", when the media server names its page.
TEST_F(LanSourcesTest, WatchTellsANetbiosBoxThatLearnsItsPageAsChanged) {
    REQUIRE_TOOLS("nmbd", "minidlnad");
    lab_.AddHost("filer", "A", {"198.51.100.70"});
    Nmbd("filer", "198.51.100.70", "FILER", "HOME");
    Process cli(Cli({"--watch", "--json", "--sources", "netbios,upnp", "--interval", "600"}));
    ASSERT_TRUE(cli.WaitForOutput("\"appeared\"", std::chrono::seconds(10)))
        << cli.Stdout() << cli.Stderr();
    EXPECT_THAT(cli.Stdout(), HasSubstr("\"url\":\"http://198.51.100.70\""));
    Process& dlna = Minidlna("filer", "Family Media", "http://198.51.100.70:5000/");
    ASSERT_TRUE(cli.WaitForOutput("\"changed\"", std::chrono::seconds(20)))
        << cli.Stdout() << cli.Stderr() << dlna.Stdout();
    cli.Signal(SIGTERM);
    EXPECT_EQ(Run(cli), 0) << cli.Stderr();
    std::vector<json> events;
    std::istringstream lines(cli.Stdout());
    for (std::string line; std::getline(lines, line);) events.push_back(json::parse(line));
    ASSERT_EQ(events.size(), 2u) << cli.Stdout();
    EXPECT_EQ(events[0].at("event"), "appeared");
    EXPECT_EQ(events[1].at("event"), "changed");
    EXPECT_EQ(events[1].at("ip"), "198.51.100.70");
    EXPECT_EQ(events[1].at("url"), "http://198.51.100.70:5000/");
    EXPECT_EQ(events[1].at("sources"), json({"netbios", "upnp"}));
    ExpectValidRows(cli.Stdout());
}

// A name and a model longer than the 31 bytes of a vendor record's field,
// the name with letters of two bytes each: both whole in JSON and in the
// table of a 200-column terminal's user (piped here: never cut at all).
TEST_F(LanSourcesTest, RealMinidlnaKeepsItsLongNameAndModelWhole) {
    REQUIRE_TOOLS("minidlnad");
    const std::string name = "Médiathèque de la famille à la maison DLNA 01";  // 45
    const std::string model = "Windows Media Connect compatible (MiniDLNA)";   // its default
    lab_.AddHost("dlna", "A", {"198.51.100.70"});
    Process& dlna = Minidlna("dlna", name, "");
    ASSERT_TRUE(dlna.WaitForOutput("HTTP listening on port", std::chrono::seconds(10)))
        << dlna.Stdout();

    Process cli(Cli({"--wait", "3", "--json", "--sources", "upnp"}));
    ASSERT_EQ(Run(cli), 0) << cli.Stderr();
    auto rows = ByIp(cli.Stdout());
    ASSERT_EQ(rows.count("198.51.100.70"), 1u) << cli.Stdout();
    const json& media = rows["198.51.100.70"];
    EXPECT_EQ(media.at("host"), name);
    EXPECT_EQ(media.at("name"), name);
    EXPECT_EQ(media.at("model"), model);
    EXPECT_EQ(media.at("product"), model);

    Process table(Cli({"--wait", "3", "--sources", "upnp"}), {"COLUMNS=200"});
    ASSERT_EQ(Run(table), 0) << table.Stderr();
    // The only row sets the columns' widths: each cell whole, two spaces on.
    EXPECT_THAT(table.Stdout(),
                HasSubstr("\n" + name + "  198.51.100.70  " + model + "  (upnp)\n"));
}

// A media server that only announces itself (ssdp:alive to the standard
// group) is heard by the UPnP source, and only by it: the vendors' SSDP
// worker, on port 1900 too, never receives the standard group's datagrams
// (its log would show each one).
TEST_F(LanSourcesTest, AnnouncementsOfTheStandardGroupReachOnlyTheUpnpSource) {
    Lansim("media", "A", "198.51.100.51",
           {"--upnp", "media", "--name", "ANNOUNCED", "--alive", "--no-answer"});
    TempDir log;
    Process cli(Cli({"--wait", "3", "--json", "--sources", "vendor,upnp", "--log", log.path()}));
    ASSERT_EQ(Run(cli), 0) << cli.Stderr();
    auto rows = ByIp(cli.Stdout());
    ASSERT_EQ(rows.count("198.51.100.51"), 1u) << cli.Stdout();
    EXPECT_EQ(rows["198.51.100.51"].at("host"), "ANNOUNCED");
    const std::string text = log.LogText();
    EXPECT_THAT(text, HasSubstr("SendThread 1900 : Add To Multicast Group Info"))
        << "the log is on";
    EXPECT_THAT(text, Not(HasSubstr("Recive Socket Protocol IP : 198.51.100.51")));
}

// UPnP hosts of every kind a LAN holds, honest and not: each row opens the
// page its box names by the rules (relative, on URLBase, embedded media
// server), or http://IP when that page is no web page on the box itself; a
// router is no row of its own but names the page of a row another source
// lists; a LOCATION elsewhere reaches nobody; a description with a DOCTYPE,
// of 10 MiB or that never comes lists nothing; a byebye counts only from
// the device's own address.
TEST_F(LanSourcesTest, UpnpPagesAndHostileHosts) {
    Lansim("rel", "A", "198.51.100.51",
           {"--upnp", "media", "--name", "REL", "--presentation", "admin/", "--usn-uuid",
            "uuid:honest"});
    Lansim("base", "A", "198.51.100.52",
           {"--upnp", "media", "--name", "BASE", "--presentation", "/ui/", "--urlbase",
            "http://198.51.100.52:9000/"});
    Lansim("emb", "A", "198.51.100.53",
           {"--upnp", "embedded", "--name", "EMB", "--presentation", "http://198.51.100.53:5000/"});
    Lansim("router", "A", "198.51.100.54", {"--upnp", "router", "--name", "ROUTER"});
    Lansim("filer", "B", "203.0.113.55",
           {"--upnp", "router", "--name", "FILER-UPNP", "--presentation", "/setup.html"});
    Process& victim = Lansim("victim", "A", "198.51.100.57", {"--listen", "8200"});
    Lansim("far", "A", "198.51.100.56",
           {"--upnp", "media", "--location", "http://198.51.100.57:8200/desc.xml"});
    Lansim("js", "A", "198.51.100.58",
           {"--upnp", "media", "--name", "JS", "--presentation", "javascript:alert(1)"});
    Lansim("other", "A", "198.51.100.59",
           {"--upnp", "media", "--name", "OTHER", "--presentation", "http://198.51.100.1:5000/"});
    Lansim("bomb", "B", "203.0.113.60", {"--upnp", "media", "--http", "doctype"});
    Lansim("huge", "B", "203.0.113.61", {"--upnp", "media", "--http", "huge"});
    Lansim("slow", "B", "203.0.113.62", {"--upnp", "media", "--http", "silent"});
    Lansim("thief", "B", "203.0.113.63",
           {"--upnp", "media", "--usn-uuid", "uuid:honest", "--bye-after-answer"});
    // The filer's own file-server name comes from NetBIOS, beside its UPnP.
    daemons_.push_back(lab_.Start("filer", {"/usr/bin/python3", LANSIM, "--address", "203.0.113.55",
                                            "--netbios", "ok", "--name", "FILER"}));
    ASSERT_TRUE(daemons_.back()->WaitForOutput("ready", std::chrono::seconds(10)));

    Process cli(Cli({"--wait", "7", "--json", "--sources", "upnp,netbios"}));
    ASSERT_EQ(Run(cli), 0) << cli.Stderr();
    auto rows = ByIp(cli.Stdout());
    const struct {
        const char *ip, *host, *url;
    } listed[] = {
        {"198.51.100.51", "REL", "http://198.51.100.51:8200/admin/"},
        {"198.51.100.52", "BASE", "http://198.51.100.52:9000/ui/"},
        {"198.51.100.53", "EMB media", "http://198.51.100.53:5000/"},
        {"203.0.113.55", "FILER", "http://203.0.113.55:8200/setup.html"},
        {"198.51.100.58", "JS", "http://198.51.100.58"},
        {"198.51.100.59", "OTHER", "http://198.51.100.59"},
    };
    for (const auto& row : listed) {
        ASSERT_EQ(rows.count(row.ip), 1u) << row.ip << "\n" << cli.Stdout();
        EXPECT_EQ(rows[row.ip].at("host"), row.host) << row.ip;
        EXPECT_EQ(rows[row.ip].at("url"), row.url) << row.ip;
    }
    EXPECT_EQ(rows["203.0.113.55"].at("source"), "netbios");
    EXPECT_EQ(rows["203.0.113.55"].at("sources"), json({"netbios", "upnp"}));
    EXPECT_EQ(rows["203.0.113.55"].at("serial"), "SN-FILER-UPNP") << "the router's enrichment";
    for (const char* ip : {"198.51.100.54", "198.51.100.56", "198.51.100.57", "203.0.113.60",
                           "203.0.113.61", "203.0.113.62"}) {
        EXPECT_EQ(rows.count(ip), 0u) << ip << " is listed";
    }
    // The thief's answer and byebye in the honest host's name left that
    // row as it was; its own row (if its byebye came first) is its own.
    if (rows.count("203.0.113.63") != 0) {
        EXPECT_EQ(rows["203.0.113.63"].at("host"), "SIMHOST");
    }
    EXPECT_EQ(Occurrences(victim.Stdout(), "connection"), 0u)
        << "a LOCATION naming another host reaches nobody";
}

}  // namespace
