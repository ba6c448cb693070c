// The guard that keeps tests to the tools scripts/test installs.
#include "Tools.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using testsupport::CheckListed;

// Each case runs CheckListed and expects a throw exactly when `refused` is set, with the case's
// text in the failure message. The cases cover bare names, system and build-tree paths, and each
// wrapper that Wrapped follows.
TEST(Tools, OnlyListedSystemProgramsMayRunThroughEveryWrapper) {
    struct Case {
        const char* what;
        std::vector<std::string> argv;
        bool refused;
    };
    // The -C case checks that env's option argument "/" is not taken for the program. The setpriv
    // cases check that everything before "--" is skipped. The script of ours passes because /src/
    // is no system directory, so only python3 itself is checked.
    const Case cases[] = {
        {"a listed tool by name", {"ip", "link"}, false},
        {"a listed tool by its path", {"/usr/sbin/nmbd", "-F"}, false},
        {"a tool nobody listed", {"frobnicate"}, true},
        {"the same by its system path", {"/usr/bin/frobnicate"}, true},
        {"a program this build made", {"/work/build/cli/nasfinder-cli", "--json"}, false},
        {"a copy under /tmp", {"/tmp/nasfinder-any-1/nasfinder-cli"}, false},
        {"env with variables and -C", {"env", "-C", "/", "DISPLAY=:1", "xdotool", "key"}, false},
        {"env running an unlisted tool", {"env", "DISPLAY=:1", "frobnicate"}, true},
        {"setpriv running a listed tool", {"setpriv", "--reuid=65534", "--", "env", "ip"}, false},
        {"setpriv running an unlisted tool",
         {"setpriv", "--reuid=65534", "--", "frobnicate"},
         true},
        {"python3 running a listed system script", {"python3", "/usr/sbin/wsdd", "-4"}, false},
        {"python3 running an unlisted one", {"/usr/bin/python3", "/usr/bin/frobnicate"}, true},
        {"python3 running a script of ours", {"/usr/bin/python3", "/src/tests/x.py"}, false},
    };
    for (const Case& c : cases) {
        if (c.refused) {
            EXPECT_THROW(CheckListed(c.argv), std::logic_error) << c.what;
        } else {
            EXPECT_NO_THROW(CheckListed(c.argv)) << c.what;
        }
    }
}

TEST(Tools, TheRefusalNamesTheListAndCommentsAreNoTools) {
    try {
        CheckListed({"frobnicate"});
        FAIL() << "not refused";
    } catch (const std::logic_error& e) {
        // The message must name the list file, so whoever hits it knows where to add the tool.
        EXPECT_NE(std::string(e.what()).find("scripts/lib/test-tools"), std::string::npos)
            << e.what();
    }
    // Listed must skip the placeholder and comment lines: neither '-' nor '#' may become a tool.
    EXPECT_FALSE(testsupport::Listed("-")) << "a package without a program";
    EXPECT_FALSE(testsupport::Listed("#"));
    EXPECT_FALSE(testsupport::Listed("tool")) << "the header row is a comment";
    // A known entry must be found, so the checks above cannot pass just because the list read as
    // empty.
    EXPECT_TRUE(testsupport::Listed("xdotool"));
}

TEST(Tools, MissingToolsRefusesAnUnlistedOneEvenWhereItIsInstalled) {
    // Both are listed and present wherever the tests run, so nothing is missing.
    EXPECT_EQ(testsupport::MissingTools({"sh", "env"}), "");
    // cc is on every machine that builds this, and on no list.
    EXPECT_THROW(testsupport::MissingTools({"cc"}), std::logic_error);
}

}  // namespace
