// The URLs LAN hosts write, as a table of good and hostile rows: a
// document's address, and the page a row opens.
#include "sources/http/HttpUrl.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(ParseHttpUrl, OnlyPlainHttpToTheSendersOwnAddress) {
    const struct {
        const char* text;
        const char* host;  // nullptr: refused
        int port;
        const char* target;
    } rows[] = {
        {"http://198.51.100.20:5357/uuid", "198.51.100.20", 5357, "/uuid"},
        {"http://198.51.100.20", "198.51.100.20", 80, "/"},
        {"HTTP://198.51.100.20:8080?x=1", "198.51.100.20", 8080, "/?x=1"},
        {"http://198.51.100.20/a#frag", "198.51.100.20", 80, "/a"},
        {"http://198.51.100.21:5357/", nullptr, 0, nullptr},  // another host
        {"https://198.51.100.20/", nullptr, 0, nullptr},      // not plain http
        {"http://nas.local:5357/", nullptr, 0, nullptr},      // a name: no lookup
        {"http://user@198.51.100.20/", nullptr, 0, nullptr},  // user info
        {"http://198.51.100.20:0/", nullptr, 0, nullptr},
        {"http://198.51.100.20:65536/", nullptr, 0, nullptr},
        {"http://198.51.100.20:/", nullptr, 0, nullptr},
        {"http://198.51.100.020/", nullptr, 0, nullptr},  // not as the sender wrote it
        {"http://198.51.100/", nullptr, 0, nullptr},
        {"http://198.51.100.20 /", nullptr, 0, nullptr},
        {"http://198.51.100.20/\r\nHost: x", nullptr, 0, nullptr},
        {"javascript:alert(1)", nullptr, 0, nullptr},
        {"", nullptr, 0, nullptr},
    };
    for (const auto& row : rows) {
        const std::optional<http::Url> url = http::ParseHttpUrl(row.text, "198.51.100.20");
        if (row.host == nullptr) {
            EXPECT_FALSE(url.has_value()) << row.text;
            continue;
        }
        ASSERT_TRUE(url.has_value()) << row.text;
        EXPECT_EQ(url->host, row.host);
        EXPECT_EQ(url->port, row.port);
        EXPECT_EQ(url->target, row.target);
    }
}

// The page a row opens, resolved against the document it came from: good
// rows and the corrupt or hostile ones that must fall through to the next
// rule (nullopt).
TEST(ResolvePage, RelativeAbsoluteAndHostileReferences) {
    const char* const loc = "http://198.51.100.40:8200/rootDesc.xml";
    const struct {
        const char* base;
        const char* reference;
        const char* page;  // nullptr: refused
    } rows[] = {
        {loc, "http://198.51.100.40:5000/", "http://198.51.100.40:5000/"},
        {loc, "https://198.51.100.40:5001/admin/", "https://198.51.100.40:5001/admin/"},
        {loc, "/admin/", "http://198.51.100.40:8200/admin/"},
        {loc, "admin/index.html", "http://198.51.100.40:8200/admin/index.html"},
        {"http://198.51.100.40:8200/dev/desc/root.xml", "../ui/?x=1#top",
         "http://198.51.100.40:8200/dev/ui/?x=1"},
        {"http://198.51.100.40:8200/a/b", "./../../../c", "http://198.51.100.40:8200/c"},
        {loc, "//198.51.100.40:81/x", "http://198.51.100.40:81/x"},
        {"", "http://198.51.100.40", "http://198.51.100.40/"},
        {"http://198.51.100.40:5000/", "?page=1", "http://198.51.100.40:5000/?page=1"},
        {loc, "HTTP://198.51.100.40:5000/", "http://198.51.100.40:5000/"},
        // Refused: another host, a name, a scheme that is no web page,
        // user info, a broken port, a blank, a control character, nothing.
        {loc, "http://198.51.100.41:5000/", nullptr},
        {loc, "//198.51.100.41/", nullptr},
        {loc, "http://nas.local:5000/", nullptr},
        {loc, "javascript:alert(1)", nullptr},
        {loc, "file:///etc/passwd", nullptr},
        {loc, "ftp://198.51.100.40/", nullptr},
        {loc, "http://admin@198.51.100.40/", nullptr},
        {loc, "http://198.51.100.40:99999/", nullptr},
        {loc, "/a b", nullptr},
        {loc, "/a\x1b[31m", nullptr},
        {loc, "", nullptr},
        {"", "/admin/", nullptr},  // relative with nothing to resolve against
        {"urn:uuid:1", "/admin/", nullptr},
        // What could mislead where the URL is shown is percent-encoded:
        // a right-to-left override, the other bidi controls and marks, C1
        // controls, bytes outside UTF-8. Other UTF-8 stays as written.
        {loc, "/admin/\xE2\x80\xAEgpj.exe", "http://198.51.100.40:8200/admin/%E2%80%AEgpj.exe"},
        {loc, "/a\xD8\x9C\xE2\x80\x8E\xE2\x80\x8F\xE2\x81\xA6\xE2\x81\xA9",
         "http://198.51.100.40:8200/a%D8%9C%E2%80%8E%E2%80%8F%E2%81%A6%E2%81%A9"},
        {loc,
         "/x?q=\xE2\x80\xAA"
         "1\xE2\x80\xAC",
         "http://198.51.100.40:8200/x?q=%E2%80%AA1%E2%80%AC"},
        {loc, "/c1\xC2\x85\xC2\x9B", "http://198.51.100.40:8200/c1%C2%85%C2%9B"},
        {loc, "/raw\x9B\xFF\xC3", "http://198.51.100.40:8200/raw%9B%FF%C3"},
        {loc, "/caf\xC3\xA9/%41", "http://198.51.100.40:8200/caf\xC3\xA9/%41"},
        {"http://198.51.100.40:8200/\xE2\x80\xAE/d.xml", "?x",
         "http://198.51.100.40:8200/%E2%80%AE/d.xml?x"},                          // from the base
        {"http://198.51.100.40:8200#0/a", "?q", "http://198.51.100.40:8200/?q"},  // base's fragment
    };
    for (const auto& row : rows) {
        const std::optional<std::string> page =
            http::ResolvePage(row.base, row.reference, "198.51.100.40");
        if (row.page == nullptr) {
            EXPECT_FALSE(page.has_value()) << row.reference << " -> " << page.value_or("");
        } else {
            EXPECT_EQ(page.value_or("(refused)"), row.page) << row.base << " + " << row.reference;
        }
    }
}

}  // namespace
