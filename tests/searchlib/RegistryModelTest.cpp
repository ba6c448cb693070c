// The registry's indexed list against a plain list that applies the rules
// entry by entry: random arrivals, updates, goodbyes, ageing and clears from
// small pools (so that addresses, ids and records collide often), compared
// byte for byte after every step.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "searchlib/DeviceSearchInterface.h"
#include "searchlib/VendorName.h"

namespace {

// The rules as a walk over the whole list: what the registry must keep
// doing, however it finds its entries.
class ReferenceList {
public:
    void Add(deviceinfo record) {
        record.factory[sizeof record.factory - 1] = '\0';
        ToUpper(record.factory);
        if (!CDeviceSearchInterface::IsServedVendor(record.factory)) return;
        for (deviceinfo& entry : list_) {
            if (entry.compare(record)) {
                entry.life = record.life;
                return;
            }
            if (std::memcmp(entry.ip, record.ip, sizeof entry.ip) == 0) {
                entry.alterValue(record);
                return;
            }
        }
        list_.push_back(record);
    }
    void Goodbye(const char* id, const char* ip) {
        for (auto it = list_.begin(); it != list_.end(); ++it) {
            if (std::strncmp(it->id, id, 32) == 0 && std::strncmp(it->ip, ip, 32) == 0) {
                list_.erase(it);
                return;
            }
        }
    }
    void DeleteId(const char* id) {
        for (auto it = list_.begin(); it != list_.end(); ++it) {
            if (std::strncmp(it->id, id, 32) == 0) {
                list_.erase(it);
                return;
            }
        }
    }
    void Age() {
        for (auto it = list_.begin(); it != list_.end();) {
            it->life -= 10;
            it = it->life < 46 ? list_.erase(it) : it + 1;
        }
    }
    void Clear() { list_.clear(); }
    const std::vector<deviceinfo>& List() const { return list_; }

private:
    std::vector<deviceinfo> list_;
};

// Byte-exact, padding aside.
bool SameRecord(const deviceinfo& a, const deviceinfo& b) {
    return std::memcmp(a.id, b.id, sizeof a.id) == 0 && std::memcmp(a.ip, b.ip, sizeof a.ip) == 0 &&
           std::memcmp(a.host, b.host, sizeof a.host) == 0 &&
           std::memcmp(a.product, b.product, sizeof a.product) == 0 &&
           std::memcmp(a.extra, b.extra, sizeof a.extra) == 0 &&
           std::memcmp(a.version, b.version, sizeof a.version) == 0 &&
           std::memcmp(a.factory, b.factory, sizeof a.factory) == 0 && a.type == b.type &&
           a.life == b.life;
}

std::string Describe(const std::vector<deviceinfo>& list) {
    std::ostringstream out;
    for (const deviceinfo& d : list) {
        out << "[" << d.ip << (d.ip[20] != '\0' ? "+tail" : "") << " " << d.id << " " << d.host
            << " " << d.factory << " t" << d.type << " l" << d.life << "] ";
    }
    return out.str();
}

// Picks records from small pools. One address comes twice: once clean and
// once with bytes after its NUL, the same text to compare() and to a goodbye
// but another address to the byte-wise same-ip rule, so that two entries
// can share an address text.
class RecordPool {
public:
    explicit RecordPool(unsigned seed) : rng_(seed) {}

    deviceinfo Record() {
        static const char* const kIps[] = {"198.51.100.7", "198.51.100.8", "203.0.113.9",
                                           "198.18.0.1", "198.51.100.7"};
        static const char* const kIds[] = {"a", "b", "c"};
        static const char* const kHosts[] = {"nas", "office"};
        static const char* const kFactories[] = {"vorn", "KESTRA", "Other"};
        deviceinfo r;
        const size_t ip = Pick(5);
        std::strcpy(r.ip, kIps[ip]);
        if (ip == 4) r.ip[20] = 'X';  // after the NUL
        std::strcpy(r.id, kIds[Pick(3)]);
        std::strcpy(r.host, kHosts[Pick(2)]);
        std::strcpy(r.factory, kFactories[Pick(3)]);
        r.type = Pick(2) == 0 ? 1 : 2;
        r.life = Pick(2) == 0 ? 60 : 50;
        return r;
    }
    size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

private:
    std::mt19937 rng_;
};

class RegistryModel : public testing::TestWithParam<unsigned> {
protected:
    void SetUp() override {
        reg_->SetReportStream(nullptr);
        reg_->ClearDeviceList();
    }
    void TearDown() override { reg_->ClearDeviceList(); }
    CDeviceSearchInterface* reg_ = CDeviceSearchInterface::GetInstance();
};

TEST_P(RegistryModel, RandomOperationsKeepTheListOfThePlainRules) {
    RecordPool pool(GetParam());
    ReferenceList reference;
    constexpr int kSteps = 400;
    for (int step = 0; step < kSteps; ++step) {
        deviceinfo r = pool.Record();
        std::string op;
        switch (pool.Pick(20)) {
            case 0:
            case 1:
                op = "goodbye";
                reference.Goodbye(r.id, r.ip);
                reg_->DelDeviceInfo(static_cast<const char*>(r.id), r.ip);
                break;
            case 2:
                op = "delete id";
                reference.DeleteId(r.id);
                reg_->DelDeviceInfo(r.id);
                break;
            case 3:
            case 4:
                op = "age";
                reference.Age();
                reg_->RefreshDeviceList();
                break;
            case 5:
                if (pool.Pick(4) != 0) continue;  // rarely: the list starts over
                op = "clear";
                reference.Clear();
                reg_->ClearDeviceList();
                break;
            default: {
                op = "arrive";
                deviceinfo copy = r;
                reference.Add(r);
                reg_->AddDeviceInfo(copy);
                break;
            }
        }
        std::vector<deviceinfo> got;
        reg_->GetDeviceList(got);
        const std::vector<deviceinfo>& want = reference.List();
        bool same = got.size() == want.size();
        for (size_t i = 0; same && i < got.size(); ++i) same = SameRecord(got[i], want[i]);
        ASSERT_TRUE(same) << "step " << step << " (" << op << " " << r.id << "@" << r.ip
                          << ")\n got:  " << Describe(got) << "\n want: " << Describe(want);
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, RegistryModel, testing::Values(1u, 7u, 2026u));

// The index follows the list through removals in the middle: every address
// behind a removed entry is still found (an update, not a second entry).
TEST_F(RegistryModel, EntriesBehindARemovedOneAreStillFoundByAddress) {
    const char* const ips[] = {"198.51.100.1", "198.51.100.2", "198.51.100.3", "198.51.100.4"};
    for (const char* ip : ips) {
        deviceinfo r;
        std::strcpy(r.ip, ip);
        std::strcpy(r.id, ip);
        std::strcpy(r.factory, "VORN");
        r.type = 1;
        reg_->AddDeviceInfo(r);
    }
    reg_->DelDeviceInfo(static_cast<const char*>("198.51.100.2"), "198.51.100.2");
    for (const char* ip : ips) {
        deviceinfo r;
        std::strcpy(r.ip, ip);
        std::strcpy(r.id, "renamed");
        std::strcpy(r.factory, "VORN");
        r.type = 1;
        reg_->AddDeviceInfo(r);
    }
    std::vector<deviceinfo> got;
    reg_->GetDeviceList(got);
    ASSERT_EQ(got.size(), 4u) << Describe(got);
    EXPECT_STREQ(got[0].ip, "198.51.100.1");
    EXPECT_STREQ(got[1].ip, "198.51.100.3");
    EXPECT_STREQ(got[2].ip, "198.51.100.4");
    EXPECT_STREQ(got[3].ip, "198.51.100.2") << "the removed one comes back at the end";
    for (const deviceinfo& d : got) EXPECT_STREQ(d.id, "renamed");
}

}  // namespace
