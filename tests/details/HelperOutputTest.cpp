// ParseHelperOutput: what a helper's lines mean, and what hostile lines
// cannot do.
#include <gtest/gtest.h>

#include <string>

#include "details/HelperOutput.h"

namespace {

using details::ParseHelperOutput;
using finder::FileOffer;
using finder::Share;

std::string ManyShares(size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += "share\tS" + std::to_string(i) + "\t\n";
    return out;
}

struct Case {
    const char* what;
    std::string lines;
    FileOffer want;
};

FileOffer Offer(bool known, bool refused, bool probed, bool smb1, std::string dialect,
                std::vector<Share> shares) {
    FileOffer o;
    o.known = known;
    o.refused = refused;
    o.probed = probed;
    o.smb1 = smb1;
    o.dialect = std::move(dialect);
    o.shares = std::move(shares);
    return o;
}

TEST(HelperOutputTest, LinesBecomeTheOffer) {
    const std::string longName(100, 'n');
    // "é" is two bytes: a cut at 80 would split the one at bytes 79..80.
    const std::string accented = std::string(79, 'a') + "\xC3\xA9";
    const Case cases[] = {
        {"a guest box",
         "share\tPhotos\tFamily %1B[31m\nshare\tBackups\t\nlisted\n"
         "dialect\tSMB3_11\nsmb1\t0\ndone\n",
         Offer(true, false, true, false, "SMB3_11",
               {{"Photos", "Family \x1b[31m"}, {"Backups", ""}})},
        {"no share for guests", "listed\ndialect\tSMB2_10\nsmb1\t1\ndone\n",
         Offer(true, false, true, true, "SMB2_10", {})},
        {"a log-in asked for", "refused\ndialect\tSMB3_11\nsmb1\t0\ndone\n",
         Offer(true, true, true, false, "SMB3_11", {})},
        {"no connection", "failed\t110\ndone\n", Offer(false, false, false, false, "", {})},
        {"killed before the dialects", "share\tA\t\nlisted\n",
         Offer(true, false, false, false, "", {{"A", ""}})},
        {"a line cut off by the end", "share\tA\t\nshare\tB\t",
         Offer(true, false, false, false, "", {{"A", ""}})},
        {"unknown dialect and lines", "listed\ndialect\tSMB9\nhello\nsmb1\tyes\n",
         Offer(true, false, true, false, "", {})},
        {"shares beside a refusal", "share\tA\t\nrefused\n",
         Offer(true, true, false, false, "", {})},
        {"escapes: bad ones stay, tabs and newlines decode", "share\t%ZZ%4\t%09x%0Ay%25\nlisted\n",
         Offer(true, false, false, false, "", {{"%ZZ%4", "\tx\ny%"}})},
        {"empty name dropped, extra fields kept in the comment", "share\t\tc\nshare\tA\tb\tc\n",
         Offer(true, false, false, false, "", {{"A", "b\tc"}})},
        {"names cut to 80 bytes", "share\t" + longName + "\t\n",
         Offer(true, false, false, false, "", {{std::string(80, 'n'), ""}})},
        {"cut at a character boundary", "share\t" + accented + "\t\n",
         Offer(true, false, false, false, "", {{std::string(79, 'a'), ""}})},
    };
    for (const Case& c : cases) {
        const FileOffer got = ParseHelperOutput(c.lines);
        EXPECT_TRUE(got == c.want) << c.what;
    }
}

TEST(HelperOutputTest, AtMostAThousandSharesAndCommentsOf256Bytes) {
    EXPECT_EQ(ParseHelperOutput(ManyShares(5000)).shares.size(), details::kMaxShares);
    const FileOffer o = ParseHelperOutput("share\tA\t" + std::string(10000, '%') + "\n");
    ASSERT_EQ(o.shares.size(), 1u);
    EXPECT_EQ(o.shares[0].comment.size(), details::kMaxCommentBytes);
}

TEST(HelperOutputTest, FinishedOnlyWithTheLastLine) {
    EXPECT_TRUE(details::HelperFinished("listed\ndone\n"));
    EXPECT_TRUE(details::HelperFinished("done\n"));
    EXPECT_FALSE(details::HelperFinished("listed\ndone"));
    EXPECT_FALSE(details::HelperFinished("share\tundone\n"));
}

}  // namespace
