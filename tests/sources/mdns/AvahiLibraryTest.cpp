// The DNS-SD source loads libavahi-client when it starts: every function it
// calls must be found in the installed library, and nothing of it may be in
// the process before.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "sources/mdns/AvahiLibrary.h"

namespace {

bool Mapped(const std::string& library) {
    std::ifstream maps("/proc/self/maps");
    std::stringstream text;
    text << maps.rdbuf();
    return text.str().find(library) != std::string::npos;
}

TEST(AvahiLibrary, LoadedOnFirstUseWithEveryFunction) {
    EXPECT_FALSE(Mapped("libavahi-client")) << "linked: loaded with the program";
    EXPECT_FALSE(Mapped("libdbus-1")) << "linked: loaded with the program";
    std::string why;
    const mdns::AvahiApi* api = mdns::LoadAvahi(&why);
    ASSERT_NE(api, nullptr) << why;
    EXPECT_TRUE(Mapped("libavahi-client"));
    EXPECT_EQ(mdns::LoadAvahi(), api) << "loaded once";
    // A function of each library: the client's and the common one's.
    EXPECT_STREQ(api->strerror(AVAHI_ERR_NO_DAEMON), "Daemon not running");
    AvahiThreadedPoll* poll = api->threaded_poll_new();
    ASSERT_NE(poll, nullptr);
    api->threaded_poll_free(poll);
}

}  // namespace
