#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "searchlib/DeviceSearchInterface.h"
#include "searchlib/VendorName.h"

namespace {

deviceinfo Rec(const char* ip, const char* factory = "VORN", const char* id = "id",
               int32_t type = 1, const char* host = "h") {
    deviceinfo r;
    std::strcpy(r.ip, ip);
    std::strcpy(r.factory, factory);
    std::strcpy(r.id, id);
    std::strcpy(r.host, host);
    r.type = type;
    return r;
}

struct Forwarded {
    std::string factory;
    int port;
};
std::vector<Forwarded> g_forwarded;
int Forward(void* record, int port) {
    g_forwarded.push_back({static_cast<deviceinfo*>(record)->factory, port});
    return 7;
}

class Registry : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // The engine runs in this process's private loopback namespace with
        // the log off; the tests below feed the handler directly.
        CDeviceSearchInterface::GetInstance()->DeviceSearchDllInit(Forward, false, nullptr, false);
    }
    static void TearDownTestSuite() {
        CDeviceSearchInterface::GetInstance()->DeviceSearchDllExit();
    }

    void SetUp() override {
        report_ = tmpfile();
        reg_->SetReportStream(report_);
        reg_->ClearDeviceList();
        g_forwarded.clear();
    }
    void TearDown() override {
        reg_->SetReportStream(nullptr);
        fclose(report_);
    }
    std::vector<deviceinfo> List() {
        std::vector<deviceinfo> out;
        reg_->GetDeviceList(out);
        return out;
    }
    std::string Report() {
        fflush(report_);
        rewind(report_);
        std::string text;
        char buf[256];
        while (fgets(buf, sizeof buf, report_) != nullptr) text += buf;
        return text;
    }
    static int Deliver(deviceinfo rec, int port = 67) {
        return CDeviceSearchInterface::SearchDeviceRecallHandle(&rec, port);
    }

    CDeviceSearchInterface* reg_ = CDeviceSearchInterface::GetInstance();
    FILE* report_ = nullptr;
};

TEST_F(Registry, VendorFilter) {
    const struct {
        const char* factory;
        bool kept;
        const char* stored;
    } rows[] = {
        {"VORN", true, "VORN"},    {"kestra", true, "KESTRA"},   {"Talmo", true, "TALMO"},
        {"zorve", true, "ZORVE"},  {"QUAMBER", true, "QUAMBER"}, {"ZORVE ", false, nullptr},
        {"", false, nullptr},      {"QUAMBER1", false, nullptr}, {"VOR", false, nullptr},
        {"VORNX", false, nullptr}, {"ACME", false, nullptr},     {"v\xC3\xB6rn", false, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.factory);
        reg_->ClearDeviceList();
        deviceinfo rec = Rec("198.51.100.10", row.factory);
        reg_->AddDeviceInfo(rec);
        const auto list = List();
        ASSERT_EQ(list.size(), row.kept ? 1u : 0u);
        if (row.kept) {
            EXPECT_STREQ(list[0].factory, row.stored);
        }
    }
    // Every record reaching the filter is reported, refused ones too.
    const std::string report = Report();
    EXPECT_THAT(report, testing::HasSubstr("\nNewDeviceInfo.factory = TALMO\n"));
    EXPECT_THAT(report, testing::HasSubstr("\nNewDeviceInfo.factory = ACME\n"));
}

TEST_F(Registry, ReportLineShowsTheVendorEscapedAndCanBeSwitchedOff) {
    // Upper-casing "\x1b[31m" would even make it "\x1b[31M" (delete lines).
    deviceinfo rec = Rec("198.51.100.10", "\x1b[31m\x9b\xc2\x85");
    reg_->AddDeviceInfo(rec);
    EXPECT_EQ(Report(), "\nNewDeviceInfo.factory = \\x1b[31M\\x9b\\xc2\\x85\n");
    EXPECT_STREQ(rec.factory, "\x1b[31M\x9b\xc2\x85") << "the record keeps its bytes";

    reg_->SetReportStream(nullptr);
    deviceinfo quiet = Rec("198.51.100.11", "ACME");
    reg_->AddDeviceInfo(quiet);
    reg_->SetReportStream(report_);
    EXPECT_EQ(Report().find("ACME"), std::string::npos) << "nullptr: no report line";
}

TEST_F(Registry, ForwardedCallbackSeesTheOriginalRecord) {
    EXPECT_EQ(Deliver(Rec("198.51.100.10", "talmo"), 1550), 7);
    ASSERT_EQ(g_forwarded.size(), 1u);
    EXPECT_EQ(g_forwarded[0].factory, "talmo") << "not upper-cased";
    EXPECT_EQ(g_forwarded[0].port, 1550);
    EXPECT_STREQ(List()[0].factory, "TALMO");
}

TEST_F(Registry, HandlerActsOnTheMessageType) {
    const struct {
        int32_t type;
        size_t entries;
    } rows[] = {{0, 0}, {1, 1}, {2, 1}, {3, 0}, {4, 0}, {5, 0}};
    for (const auto& row : rows) {
        reg_->ClearDeviceList();
        Deliver(Rec("198.51.100.10", "VORN", "id", row.type));
        EXPECT_EQ(List().size(), row.entries) << "type " << row.type;
    }
    EXPECT_EQ(g_forwarded.size(), 6u) << "every record is forwarded, whatever its type";
}

TEST_F(Registry, SameIpUpdatesInPlaceOtherIpAppends) {
    Deliver(Rec("198.51.100.10", "VORN", "a", 1, "first"));
    Deliver(Rec("198.51.100.11", "VORN", "b", 1, "second"));
    Deliver(Rec("198.51.100.10", "VORN", "a", 2, "renamed"));  // alive, new host name
    const auto list = List();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_STREQ(list[0].host, "renamed") << "keeps its place";
    EXPECT_EQ(list[0].type, 2);
    EXPECT_STREQ(list[1].ip, "198.51.100.11");
}

TEST_F(Registry, EqualRecordResetsLife) {
    Deliver(Rec("198.51.100.10"));
    reg_->RefreshDeviceList();
    ASSERT_EQ(List()[0].life, 50);
    Deliver(Rec("198.51.100.10"));
    ASSERT_EQ(List().size(), 1u);
    EXPECT_EQ(List()[0].life, 60);
}

TEST_F(Registry, GoodbyeRemovesOnlyTheEntryWithItsIdAndItsAddress) {
    Deliver(Rec("198.51.100.10", "VORN", "same"));
    Deliver(Rec("198.51.100.11", "VORN", "same"));
    Deliver(Rec("198.51.100.12", "VORN", "other"));
    // Forged: a listed id from an address that is not the device's.
    Deliver(Rec("198.51.100.99", "VORN", "same", 4));
    Deliver(Rec("198.51.100.99", "VORN", "nobody", 4));
    Deliver(Rec("198.51.100.12", "VORN", "same", 4));
    EXPECT_EQ(List().size(), 3u) << "a goodbye from anywhere else changes nothing";

    Deliver(Rec("198.51.100.11", "VORN", "same", 4));
    auto list = List();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_STREQ(list[0].ip, "198.51.100.10");
    EXPECT_STREQ(list[1].ip, "198.51.100.12");

    // The id-only removal keeps its own rule: the first entry with the id.
    char id[] = "same";
    reg_->DelDeviceInfo(id);
    ASSERT_EQ(List().size(), 1u);
    EXPECT_STREQ(List()[0].ip, "198.51.100.12");
}

TEST_F(Registry, AgeingPasses) {
    const int64_t lives[] = {60, 50, 60, 56, 55};
    const char* ips[] = {"198.51.100.1", "198.51.100.2", "198.51.100.3", "198.51.100.4",
                         "198.51.100.5"};
    for (int i = 0; i < 5; ++i) {
        deviceinfo r = Rec(ips[i]);
        r.life = lives[i];
        reg_->AddDeviceInfo(r);
    }
    reg_->RefreshDeviceList();
    const auto list = List();
    ASSERT_EQ(list.size(), 3u) << "50 and 55 fall below 46";
    EXPECT_STREQ(list[0].ip, "198.51.100.1");
    EXPECT_EQ(list[0].life, 50);
    EXPECT_STREQ(list[1].ip, "198.51.100.3");
    EXPECT_EQ(list[1].life, 50);
    EXPECT_STREQ(list[2].ip, "198.51.100.4");
    EXPECT_EQ(list[2].life, 46);
    reg_->RefreshDeviceList();
    EXPECT_TRUE(List().empty()) << "a silent device is gone in the second pass";
}

TEST_F(Registry, GetDeviceListReplacesWhatTheVectorHeld) {
    Deliver(Rec("198.51.100.10"));
    std::vector<deviceinfo> out(5, Rec("203.0.113.1"));
    reg_->GetDeviceList(out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_STREQ(out[0].ip, "198.51.100.10");
}

// A full list: announcements from new addresses are refused (counted),
// listed devices keep updating, and an answer to our search takes the place
// of the oldest device that has only announced itself, never of one that
// answered.
TEST_F(Registry, FullListRefusesAnnouncementsButNotAnswersToTheSearch) {
    reg_->SetMaxDevices(3);
    for (const char* ip : {"198.18.0.1", "198.18.0.2", "198.18.0.3"}) {
        deviceinfo alive = Rec(ip, "VORN", ip, kDeviceTypeAlive);
        reg_->AddDeviceInfo(alive);
    }
    deviceinfo flood = Rec("198.18.0.4", "VORN", "x", kDeviceTypeAlive);
    reg_->AddDeviceInfo(flood);
    EXPECT_EQ(List().size(), 3u);
    EXPECT_EQ(reg_->RefusedDevices(), 1u);

    deviceinfo update = Rec("198.18.0.2", "VORN", "198.18.0.2", kDeviceTypeAlive, "renamed");
    reg_->AddDeviceInfo(update);
    EXPECT_STREQ(List()[1].host, "renamed") << "a listed device keeps updating";

    // The real devices answer the search: each takes an announcer's place.
    for (const char* ip : {"198.51.100.10", "198.51.100.11"}) {
        deviceinfo answer = Rec(ip, "KESTRA", ip, kDeviceTypeSearchAnswer);
        reg_->AddDeviceInfo(answer);
    }
    std::vector<std::string> ips;
    for (const deviceinfo& d : List()) ips.emplace_back(d.ip);
    EXPECT_EQ(ips, (std::vector<std::string>{"198.18.0.3", "198.51.100.10", "198.51.100.11"}));

    // A listed announcer that answers is kept from then on, even after an
    // announcement; with every entry answered, a new answer is refused.
    deviceinfo answer3 = Rec("198.18.0.3", "VORN", "198.18.0.3", kDeviceTypeSearchAnswer);
    reg_->AddDeviceInfo(answer3);
    deviceinfo alive3 = Rec("198.18.0.3", "VORN", "198.18.0.3", kDeviceTypeAlive);
    reg_->AddDeviceInfo(alive3);
    deviceinfo late = Rec("198.51.100.12", "TALMO", "late", kDeviceTypeSearchAnswer);
    reg_->AddDeviceInfo(late);
    EXPECT_EQ(List().size(), 3u);
    EXPECT_EQ(List()[0].ip, std::string("198.18.0.3"));
    EXPECT_EQ(reg_->RefusedDevices(), 2u);

    // Room again after a goodbye: the refused device gets in at its next answer.
    reg_->DelDeviceInfo("198.51.100.10", "198.51.100.10");
    reg_->AddDeviceInfo(late);
    EXPECT_EQ(List().back().ip, std::string("198.51.100.12"));

    // After goodbyes and refusals the list still knows who answered: an
    // announcer that got into a free place makes room for the next answer.
    reg_->DelDeviceInfo("198.51.100.11", "198.51.100.11");
    deviceinfo announcer = Rec("198.18.0.5", "VORN", "198.18.0.5", kDeviceTypeAlive);
    reg_->AddDeviceInfo(announcer);
    deviceinfo next = Rec("198.51.100.13", "ZORVE", "next", kDeviceTypeSearchAnswer);
    reg_->AddDeviceInfo(next);
    ips.clear();
    for (const deviceinfo& d : List()) ips.emplace_back(d.ip);
    EXPECT_EQ(ips, (std::vector<std::string>{"198.18.0.3", "198.51.100.12", "198.51.100.13"}));
    reg_->SetMaxDevices(0);
    EXPECT_EQ(reg_->MaxDevices(), CDeviceSearchInterface::kDefaultMaxDevices);
}

TEST_F(Registry, ToUpperChangesOnlyAsciiLetters) {
    char text[] = "abz-AZ09{`}\xe4";
    ToUpper(text);
    EXPECT_STREQ(text, "ABZ-AZ09{`}\xe4");
}

TEST_F(Registry, ConcurrentDeliveriesAndCopiesKeepOneEntryPerIp) {
    // Deliveries arrive one at a time from the engine, but copies, clears and
    // ageing run on other threads at the same moment (thread sanitizer).
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        std::vector<deviceinfo> copy;
        while (!stop) {
            reg_->GetDeviceList(copy);
            std::set<std::string> ips;
            for (const auto& d : copy) EXPECT_TRUE(ips.insert(d.ip).second) << "duplicate " << d.ip;
        }
    });
    std::thread ager([&] {
        for (int i = 0; i < 200 && !stop; ++i) reg_->RefreshDeviceList();
    });
    // Several receive threads, serialised as the engine serialises them.
    std::mutex deliveryMutex;
    std::vector<std::thread> writers;
    for (int w = 0; w < 3; ++w) {
        writers.emplace_back([w, &deliveryMutex] {
            for (int i = 0; i < 2000; ++i) {
                const std::string ip = "198.51.100." + std::to_string(i % 40);
                std::lock_guard<std::mutex> lock(deliveryMutex);
                Deliver(Rec(ip.c_str(), "VORN", "id", 1 + (i + w) % 2));
            }
        });
    }
    for (auto& t : writers) t.join();
    stop = true;
    reader.join();
    ager.join();
    EXPECT_LE(List().size(), 40u);
}

}  // namespace
