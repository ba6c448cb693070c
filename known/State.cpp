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
    // 0000-01-01T00:00:00Z and 9999-12-31T23:59:59Z: what ParseTime reads.
    constexpr int64_t kFirst = -62167219200, kLast = 253402300799;
    const auto t = static_cast<time_t>(std::clamp(secondsSinceEpoch, kFirst, kLast));
    tm utc{};
    if (gmtime_r(&t, &utc) == nullptr) return "1970-01-01T00:00:00Z";
    // strftime's %Y writes year 469 as "469": four digits always.
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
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

// `text` cut at `max` bytes on a character boundary.
void Cut(std::string& text, size_t max) {
    if (text.size() <= max) return;
    size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
}

// A text field of an entry; "" when absent or not a string. Bounded later.
std::string Text(const nlohmann::json& box, const char* key) {
    const auto it = box.find(key);
    if (it == box.end() || !it->is_string()) return "";
    std::string text = it->get<std::string>();
    // Nothing longer is kept: no need to carry more to Bounded.
    Cut(text, kMaxPage + 4);
    return text;
}

bool ValidIp(const std::string& ip) {
    in_addr a{};
    return inet_pton(AF_INET, ip.c_str(), &a) == 1;
}

// A source's key as the table of sources has them: a short lower-case word.
bool SourceKey(const std::string& key) {
    return !key.empty() && key.size() <= kMaxSourceKey &&
           std::all_of(key.begin(), key.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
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
    if (!mac || !first || !last) return std::nullopt;
    e.mac = *mac;
    e.ip = Text(box, "ip");
    e.firstSeen = std::min(*first, *last);
    e.lastSeen = *last;
    e.name = Text(box, "name");
    e.product = Text(box, "product");
    e.page = Text(box, "page");
    const auto sources = box.find("sources");
    if (sources != box.end() && sources->is_array()) {
        for (const nlohmann::json& s : *sources) {
            if (s.is_string() && SourceKey(s.get<std::string>()) &&
                e.sources.size() < kMaxSources) {
                e.sources.push_back(s.get<std::string>());
            }
        }
    }
    if (!Bounded(e)) return std::nullopt;
    return e;
}

// Collects the entries of the "boxes" array as the parser completes each
// one, and lets it drop them: a state file of thousands of boxes is never
// held whole as a document, and what was read before a fault survives it.
class BoxCollector {
public:
    explicit BoxCollector(std::vector<Entry>& entries) : entries_(entries) {}
    bool operator()(int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using Event = nlohmann::json::parse_event_t;
        if (depth == 1 && event == Event::key) key_ = parsed.get<std::string>();
        if (depth == 1 && event == Event::array_start) inBoxes_ = key_ == "boxes";
        if (depth == 1 && event == Event::array_end) inBoxes_ = false;
        if (!inBoxes_ || depth != 2 || event != Event::object_end) return true;
        if (std::optional<Entry> e = ParseEntry(parsed)) entries_.push_back(std::move(*e));
        // A flood of entries is cut down now and then, not only at the end.
        if (entries_.size() >= 2 * kMaxBoxes) entries_ = Normalised(std::move(entries_));
        return false;
    }

private:
    std::vector<Entry>& entries_;
    std::string key_;
    bool inBoxes_ = false;
};

}  // namespace

std::vector<Entry> Parse(std::string_view text, std::string& error) {
    error.clear();
    std::vector<Entry> entries;
    BoxCollector collect(entries);
    const nlohmann::json doc = nlohmann::json::parse(
        text.begin(), text.end(),
        [&collect](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
            return collect(depth, event, parsed);
        },
        false);
    if (doc.is_discarded()) {
        error = "not valid JSON";
    } else {
        const auto boxes = doc.is_object() ? doc.find("boxes") : doc.end();
        if (!doc.is_object() || boxes == doc.end() || !boxes->is_array()) {
            error = "not a list of boxes";
        }
    }
    return Normalised(std::move(entries));
}

bool Bounded(Entry& e) {
    const std::optional<std::string> mac = NormalMac(e.mac);
    if (!mac || !ValidIp(e.ip)) return false;
    e.mac = *mac;
    Cut(e.name, kMaxText);
    Cut(e.product, kMaxText);
    if (e.page.size() > kMaxPage || !PageOf(e.page, e.ip)) e.page.clear();
    // The table of sources has about ten keys; a few more do no harm.
    e.sources.erase(std::remove_if(e.sources.begin(), e.sources.end(),
                                   [](const std::string& key) { return !SourceKey(key); }),
                    e.sources.end());
    if (e.sources.size() > kMaxSources) e.sources.resize(kMaxSources);
    // Whatever lists a box names what found it.
    return !e.sources.empty();
}

std::vector<Entry> Normalised(std::vector<Entry> entries) {
    std::map<std::string, Entry> byMac;
    for (Entry& e : entries) {
        if (!Bounded(e)) continue;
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
