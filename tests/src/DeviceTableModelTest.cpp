// The table's rows change box by box: whatever rows come, go or move, a
// persistent index (what a selection is made of) stays on its box's row, or
// becomes invalid when that box is no longer listed; never another box's.
#include <gtest/gtest.h>

#include <QPersistentModelIndex>
#include <QSignalSpy>
#include <QStringList>
#include <vector>

#include "WidgetTestSupport.h"
#include "src/DeviceTableModel.h"

namespace {

// "a" a found box at 198.51.100.a, "m:x" a remembered one that did not
// answer, by its MAC.
DeviceRow Row(const QString& name) {
    // Each name gives one row: "a" becomes HomeHost "a" at IP 198.51.100.a, while "m:s" becomes
    // HomeHost "s", Absent, with MAC 02:00:00:00:00:s and IP 198.51.100.99. Every remembered row
    // shares that IP, so only the MAC can tell two of them apart.
    DeviceRow row;
    if (name.startsWith("m:")) {
        row.HomeHost = name.mid(2);
        row.Absent = true;
        row.Mac = "02:00:00:00:00:" + name.mid(2);
        row.IP = "198.51.100.99";
    } else {
        row.HomeHost = name;
        row.IP = "198.51.100." + name;
    }
    return row;
}

QVector<DeviceRow> Rows(const QStringList& names) {
    QVector<DeviceRow> rows;
    for (const QString& name : names) rows << Row(name);
    return rows;
}

// Reads HomeHost, so remembered rows show without their "m:" prefix.
QStringList Names(const DeviceTableModel& model) {
    QStringList names;
    for (int r = 0; r < model.rowCount(); ++r) names << model.rows()[r].HomeHost;
    return names;
}

// Each case fills a fresh model from `before`, holds a persistent index on every row, sets `after`
// and checks where each index ended up.
TEST(DeviceTableModel, PersistentIndexesStayWithTheirBox) {
    WidgetApp();
    const struct {
        const char* what;
        QStringList before, after;
    } cases[] = {
        {"new rows above and between", {"a", "b"}, {"n", "a", "o", "b"}},
        {"a new found box above the remembered ones",
         {"a", "m:s", "m:t"},
         {"a", "n", "m:s", "m:t"}},
        {"rows leave", {"a", "b", "c", "d"}, {"b", "d"}},
        {"moved", {"a", "b", "c"}, {"c", "a", "b"}},
        {"all at once", {"a", "b", "c", "d", "m:s"}, {"d", "x", "m:s", "b", "y"}},
        {"a remembered box answers again: another row", {"a", "m:s"}, {"a", "s"}},
        {"from none", {}, {"a", "b"}},
        {"to none", {"a", "b"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceTableModel model;
        model.setRows(Rows(c.before));
        // This checks the precondition that the first setRows keeps the given order. The "m:"
        // prefixes are stripped because Names reports HomeHost.
        ASSERT_EQ(Names(model), QStringList(c.before).replaceInStrings("m:", ""));
        std::vector<QPersistentModelIndex> held;
        // Column 1 rather than 0 shows that the column survives as well as the row.
        for (int r = 0; r < model.rowCount(); ++r) held.emplace_back(model.index(r, 1));
        // The spy is made after the first fill, so only the change from `before` to `after` is
        // watched.
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QVector<DeviceRow> after = Rows(c.after);
        // Every surviving row differs from its old self, so keeping rows in place must still
        // update their data.
        for (DeviceRow& row : after) row.DeviceType = "changed";  // each row changes in place
        model.setRows(after);
        EXPECT_EQ(model.rows(), after);
        EXPECT_EQ(resets.count(), 0) << "no reset: a reset loses every selection";
        for (size_t i = 0; i < held.size(); ++i) {
            const DeviceRow& was = Rows(c.before)[static_cast<int>(i)];
            // A box is matched by its name in `after`. In "moved", b goes from row 1 to row 2. In
            // "all at once", d goes from 3 to 0, and a and c are gone. "m:s" is not in {"a", "s"},
            // so that held index must become invalid.
            const auto now = c.after.indexOf(c.before[static_cast<int>(i)]);
            if (now < 0) {
                EXPECT_FALSE(held[i].isValid()) << was.Key().toStdString() << " is gone";
                continue;
            }
            // The ASSERT stops before row() is read from an invalid index.
            ASSERT_TRUE(held[i].isValid()) << was.Key().toStdString();
            EXPECT_EQ(held[i].row(), now) << was.Key().toStdString();
            EXPECT_EQ(held[i].column(), 1);
        }
    }
}

// Which rows are the same box, as the selection follows it.
TEST(DeviceTableModel, SameBoxByAddressAndARememberedOneByItsMac) {
    // The rows carry only IP, MAC and Absent, so SameBox can depend on nothing else here.
    const auto row = [](const char* ip, const char* mac, bool absent) {
        DeviceRow r;
        r.IP = ip;
        r.Mac = mac;
        r.Absent = absent;
        return r;
    };
    const struct {
        const char* what;
        DeviceRow a, b;
        bool same;
    } cases[] = {
        {"one address", row("198.51.100.1", "", false), row("198.51.100.1", "", false), true},
        {"its MAC learnt later", row("198.51.100.1", "", false),
         row("198.51.100.1", "02:00:00:00:00:01", false), true},
        {"another box took the address", row("198.51.100.1", "02:00:00:00:00:01", false),
         row("198.51.100.1", "02:00:00:00:00:02", false), false},
        {"two addresses of one machine are two rows",
         row("198.51.100.1", "02:00:00:00:00:01", false),
         row("198.51.100.2", "02:00:00:00:00:01", false), false},
        {"a remembered box that answers again, elsewhere",
         row("198.51.100.1", "02:00:00:00:00:01", true),
         row("198.51.100.7", "02:00:00:00:00:01", false), true},
        {"a remembered box's address, now another box's",
         row("198.51.100.1", "02:00:00:00:00:01", true), row("198.51.100.1", "", false), false},
    };
    // Both argument orders must agree, so SameBox is symmetric on every case.
    for (const auto& c : cases) {
        EXPECT_EQ(SameBox(c.a, c.b), c.same) << c.what;
        EXPECT_EQ(SameBox(c.b, c.a), c.same) << c.what << " (the other way)";
    }
}

}  // namespace
