// ParseHelperOutput: what a helper's lines mean, and what hostile lines
// cannot do.
#include <gtest/gtest.h>

#include <string>

#include "details/HelperOutput.h"
#include "details/Runner.h"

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

// An offer whose share list is whole (total: the shares it holds).
FileOffer Offer(bool known, bool refused, bool probed, bool smb1, std::string dialect,
                std::vector<Share> shares) {
    FileOffer o;
    o.known = known;
    o.refused = refused;
    o.probed = probed;
    o.smb1 = smb1;
    o.dialect = std::move(dialect);
    o.shares = std::move(shares);
    o.total = o.shares.size();
    return o;
}

// The same with its list cut: `total` shares said, `truncated`.
FileOffer Cut(FileOffer o, size_t total) {
    o.total = total;
    o.truncated = true;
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
        {"killed in the listing", "share\tA\t\nshare\tB\t",
         Cut(Offer(true, false, false, false, "", {{"A", ""}}), 1)},
        {"the count of a whole list", "share\tA\t\nlisted\t1\nsmb1\t0\n",
         Offer(true, false, true, false, "", {{"A", ""}})},
        {"more shares listed than printed",
         "share\tA\t\nshare\tB\t\nlisted\t2000\ndialect\tSMB3_11\nsmb1\t1\ndone\n",
         Cut(Offer(true, false, true, true, "SMB3_11", {{"A", ""}, {"B", ""}}), 2000)},
        {"a count below the lines printed is no cut", "share\tA\t\nshare\tB\t\nlisted\t1\n",
         Offer(true, false, false, false, "", {{"A", ""}, {"B", ""}})},
        {"counts that are no number: the listing's end never came",
         "share\tA\t\nlisted\t-1\nlisted\t1e9\nlisted\t1000000000\nlisted\t\n",
         Cut(Offer(true, false, false, false, "", {{"A", ""}}), 1)},
        {"a count beside a refusal", "listed\t50\nrefused\n",
         Offer(true, true, false, false, "", {})},
        {"unknown dialect and lines", "listed\ndialect\tSMB9\nhello\nsmb1\tyes\n",
         Offer(true, false, true, false, "", {})},
        {"shares beside a refusal", "share\tA\t\nrefused\n",
         Offer(true, true, false, false, "", {})},
        {"escapes: bad ones stay, tabs and newlines decode", "share\t%ZZ%4\t%09x%0Ay%25\nlisted\n",
         Offer(true, false, false, false, "", {{"%ZZ%4", "\tx\ny%"}})},
        {"empty name dropped, extra fields kept in the comment",
         "share\t\tc\nshare\tA\tb\tc\nlisted\n",
         Offer(true, false, false, false, "", {{"A", "b\tc"}})},
        {"names cut to 80 bytes", "share\t" + longName + "\t\nlisted\n",
         Offer(true, false, false, false, "", {{std::string(80, 'n'), ""}})},
        {"cut at a character boundary", "share\t" + accented + "\t\nlisted\n",
         Offer(true, false, false, false, "", {{std::string(79, 'a'), ""}})},
    };
    for (const Case& c : cases) {
        const FileOffer got = ParseHelperOutput(c.lines);
        EXPECT_TRUE(got == c.want) << c.what;
    }
}

TEST(HelperOutputTest, AtMostAThousandSharesAndCommentsOf256Bytes) {
    const FileOffer many = ParseHelperOutput(ManyShares(5000) + "listed\t5000\n");
    EXPECT_EQ(many.shares.size(), details::kMaxShares);
    EXPECT_EQ(many.total, 5000u);
    EXPECT_TRUE(many.truncated);
    EXPECT_FALSE(many.CutOff());
    // Lines past the bound still count, even where the count says fewer.
    EXPECT_EQ(ParseHelperOutput(ManyShares(1500) + "listed\t3\n").total, 1500u);
    const FileOffer o = ParseHelperOutput("share\tA\t" + std::string(10000, '%') + "\n");
    ASSERT_EQ(o.shares.size(), 1u);
    EXPECT_EQ(o.shares[0].comment.size(), details::kMaxCommentBytes);
}

// What the helper writes reads back as it was meant, fields cut at the
// reader's bounds first: control bytes, tabs, newlines and '%' survive, a
// cut never splits a character, and a line at its longest is exactly the
// bound the output cap is sized by.
TEST(HelperOutputTest, ShareLinesReadBackWithinTheirBound) {
    using details::ShareLine;
    const std::string controls(300, '\x01');
    const std::string accented = std::string(79, 'a') + "\xC3\xA9";  // "é" at bytes 79..80
    const struct {
        std::string name, comment;
        Share want;
    } rows[] = {
        {"Photos",
         "Family \x1b[31m\tand\nmore 100%",
         {"Photos", "Family \x1b[31m\tand\nmore 100%"}},
        {"%41", "", {"%41", ""}},
        {accented, "", {std::string(79, 'a'), ""}},
        {std::string(100, 'n'),
         std::string(300, 'c'),
         {std::string(80, 'n'), std::string(256, 'c')}},
        {controls, controls, {controls.substr(0, 80), controls.substr(0, 256)}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.name));
        const std::string line = ShareLine(row.name, row.comment);
        EXPECT_LE(line.size(), details::kMaxShareLineBytes);
        const FileOffer got = ParseHelperOutput(line + "listed\t1\n");
        ASSERT_EQ(got.shares.size(), 1u);
        EXPECT_TRUE(got.shares[0] == row.want)
            << got.shares[0].name << " / " << got.shares[0].comment;
    }
    EXPECT_EQ(ShareLine(controls, controls).size(), details::kMaxShareLineBytes);
}

// A helper's longest possible output (a thousand shares of control bytes,
// each line at its bound, then the rest) fits the runner's cap, and so the
// dialect and SMB1 lines after the shares arrive.
TEST(HelperOutputTest, TheLongestOutputFitsTheCapWithItsLastLines) {
    const std::string worst = details::ShareLine(std::string(80, '%'), std::string(256, '\n'));
    std::string out;
    for (size_t i = 0; i < details::kMaxShares; ++i) out += worst;
    out += details::ListedLine(999999999) + "dialect\tSMB3_11\nsmb1\t1\ndone\n";
    EXPECT_LE(out.size(), details::kMaxHelperOutputBytes);
    EXPECT_LE(out.size(), details::Limits{}.maxOutputBytes);
    const FileOffer o = ParseHelperOutput(out);
    EXPECT_EQ(o.shares.size(), details::kMaxShares);
    EXPECT_EQ(o.total, 999999999u);
    EXPECT_EQ(o.dialect, "SMB3_11");
    EXPECT_TRUE(o.probed && o.smb1);
    EXPECT_TRUE(details::HelperFinished(out));
}

TEST(HelperOutputTest, FinishedOnlyWithTheLastLine) {
    EXPECT_TRUE(details::HelperFinished("listed\ndone\n"));
    EXPECT_TRUE(details::HelperFinished("done\n"));
    EXPECT_FALSE(details::HelperFinished("listed\ndone"));
    EXPECT_FALSE(details::HelperFinished("share\tundone\n"));
}

}  // namespace
