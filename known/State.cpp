#include "State.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <map>

#include <nlohmann/json.hpp>

namespace known {

bool Entry::operator==(const Entry& o) const {
    return mac == o.mac && ip == o.ip && name == o.name && product == o.product &&
           sources == o.sources && page == o.page && firstSeen == o.firstSeen &&
           lastSeen == o.lastSeen;
}

std::optional<std::string> NormalMac(std::string_view text) {
    if (text.size() != 17) return std::nullopt;
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i % 3 == 2) {
            if (c != ':' && c != '-') return std::nullopt;
            out += ':';
        } else {
            if (std::isxdigit(static_cast<unsigned char>(c)) == 0) return std::nullopt;
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    if (out == "00:00:00:00:00:00" || out == "ff:ff:ff:ff:ff:ff") return std::nullopt;
    return out;
}

std::string FormatTime(int64_t secondsSinceEpoch) {
    const auto t = static_cast<time_t>(secondsSinceEpoch);
    tm utc{};
    if (gmtime_r(&t, &utc) == nullptr) return "1970-01-01T00:00:00Z";
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::optional<int64_t> ParseTime(std::string_view text) {
    // Exactly YYYY-MM-DDTHH:MM:SSZ.
    static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:ddZ";
    if (text.size() != kShape.size()) return std::nullopt;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
        if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return std::nullopt;
    }
    auto number = [&](size_t at, size_t len) {
        int n = 0;
        for (size_t i = at; i < at + len; ++i) n = n * 10 + (text[i] - '0');
        return n;
    };
    tm utc{};
    utc.tm_year = number(0, 4) - 1900;
    utc.tm_mon = number(5, 2) - 1;
    utc.tm_mday = number(8, 2);
    utc.tm_hour = number(11, 2);
    utc.tm_min = number(14, 2);
    utc.tm_sec = number(17, 2);
    if (utc.tm_mon > 11 || utc.tm_mday < 1 || utc.tm_mday > 31 || utc.tm_hour > 23 ||
        utc.tm_min > 59 || utc.tm_sec > 60) {
        return std::nullopt;
    }
    return static_cast<int64_t>(timegm(&utc));
}

std::string Serialise(const std::vector<Entry>& entries) {
    nlohmann::json boxes = nlohmann::json::array();
    for (const Entry& e : entries) {
        boxes.push_back({{"mac", e.mac},
                         {"ip", e.ip},
                         {"name", e.name},
                         {"product", e.product},
                         {"sources", e.sources},
                         {"page", e.page},
                         {"first_seen", FormatTime(e.firstSeen)},
                         {"last_seen", FormatTime(e.lastSeen)}});
    }
    // Texts from the network may be invalid UTF-8: replaced, never refused.
    return nlohmann::json{{"version", 1}, {"boxes", boxes}}.dump(
               1, '\t', false, nlohmann::json::error_handler_t::replace) +
           "\n";
}

namespace {

// A text field of an entry, cut at kMaxText bytes on a character boundary;
// "" when absent or not a string.
std::string Text(const nlohmann::json& box, const char* key) {
    const auto it = box.find(key);
    if (it == box.end() || !it->is_string()) return "";
    std::string text = it->get<std::string>();
    if (text.size() > kMaxText) {
        size_t end = kMaxText;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        text.resize(end);
    }
    return text;
}

bool ValidIp(const std::string& ip) {
    in_addr a{};
    return inet_pton(AF_INET, ip.c_str(), &a) == 1;
}

// A source's key as the table of sources has them: a short lower-case word.
bool SourceKey(const std::string& key) {
    return !key.empty() && key.size() <= 32 && std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
}

// A page on the box's own address, as the merge makes them: http(s)://IP,
// maybe a port and a path, no spaces or controls.
bool PageOf(const std::string& page, const std::string& ip) {
    for (const char* scheme : {"http://", "https://"}) {
        const std::string start = scheme + ip;
        if (page.compare(0, start.size(), start) != 0) continue;
        const char next = page.size() == start.size() ? '/' : page[start.size()];
        return (next == '/' || next == ':') && std::none_of(page.begin(), page.end(), [](char c) {
                   return static_cast<unsigned char>(c) <= ' ';
               });
    }
    return false;
}

std::optional<Entry> ParseEntry(const nlohmann::json& box) {
    if (!box.is_object()) return std::nullopt;
    Entry e;
    const std::optional<std::string> mac = NormalMac(Text(box, "mac"));
    const std::optional<int64_t> first = ParseTime(Text(box, "first_seen"));
    const std::optional<int64_t> last = ParseTime(Text(box, "last_seen"));
    e.ip = Text(box, "ip");
    if (!mac || !first || !last || !ValidIp(e.ip)) return std::nullopt;
    e.mac = *mac;
    e.firstSeen = std::min(*first, *last);
    e.lastSeen = *last;
    e.name = Text(box, "name");
    e.product = Text(box, "product");
    e.page = Text(box, "page");
    if (!PageOf(e.page, e.ip)) e.page.clear();
    const auto sources = box.find("sources");
    if (sources != box.end() && sources->is_array()) {
        for (const nlohmann::json& s : *sources) {
            // The table of sources has about ten keys; a few more do no harm.
            if (s.is_string() && SourceKey(s.get<std::string>()) && e.sources.size() < 16) {
                e.sources.push_back(s.get<std::string>());
            }
        }
    }
    // Whatever lists a box names what found it.
    if (e.sources.empty()) return std::nullopt;
    return e;
}

}  // namespace

std::optional<std::vector<Entry>> Parse(std::string_view text, std::string& error) {
    if (text.size() > kMaxFileBytes) {
        error = "larger than 1 MiB";
        return std::nullopt;
    }
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception&) {
        error = "not valid JSON";
        return std::nullopt;
    }
    const auto boxes = doc.is_object() ? doc.find("boxes") : doc.end();
    if (!doc.is_object() || boxes == doc.end() || !boxes->is_array()) {
        error = "not a list of boxes";
        return std::nullopt;
    }
    std::vector<Entry> entries;
    for (const nlohmann::json& box : *boxes) {
        if (std::optional<Entry> e = ParseEntry(box)) entries.push_back(std::move(*e));
    }
    return Normalised(std::move(entries));
}

std::vector<Entry> Normalised(std::vector<Entry> entries) {
    std::map<std::string, Entry> byMac;
    for (Entry& e : entries) {
        auto [it, fresh] = byMac.emplace(e.mac, e);
        if (fresh) continue;
        const int64_t first = std::min(it->second.firstSeen, e.firstSeen);
        // At the same second the later in the list (a new sighting) wins.
        if (e.lastSeen >= it->second.lastSeen) it->second = std::move(e);
        it->second.firstSeen = first;
    }
    std::vector<Entry> out;
    out.reserve(byMac.size());
    for (auto& [mac, e] : byMac) out.push_back(std::move(e));
    // Newest first; the MAC breaks ties so that the order is the same on
    // every read.
    std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) {
        return a.lastSeen != b.lastSeen ? a.lastSeen > b.lastSeen : a.mac < b.mac;
    });
    if (out.size() > kMaxBoxes) out.resize(kMaxBoxes);
    return out;
}

std::vector<Entry> Merge(std::vector<Entry> entries, const std::vector<Entry>& seen) {
    entries.insert(entries.end(), seen.begin(), seen.end());
    return Normalised(std::move(entries));
}

}  // namespace known
