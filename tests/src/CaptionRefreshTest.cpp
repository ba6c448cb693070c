/*
 * Checks how RefreshCaptions applies a parsed language document to a table's headers, three
 * buttons and a label. Captions, fonts and sizes are set per entry, and only the first three
 * columns take new headers. Table cells stay uneditable, and missing entries or attributes leave
 * the layout's text and font in place. A document with four entries raises a non-blocking alert
 * yet still applies what it has. Each test builds XML, runs it through Refresh and reads the
 * widgets back.
 */
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>

#include "WidgetTestSupport.h"
#include "src/CaptionRefresh.h"
#include "src/language/ParseOperation.h"

namespace {

// Builds a document with the first `entries` keys, entry i having caption T<i> and size ' 1<i>pt';
// for i = 3 (Log In) that is ' 13pt', read back as 13. entries must not exceed the eight names.
QByteArray Doc(int entries) {
    const char* names[] = {"List1",   "List2",      "List3",       "Log In",
                           "Refresh", "My storage", "Device List", "Search Time"};
    QByteArray xml("<LanguageCFG>");
    for (int i = 0; i < entries; ++i) {
        xml += QByteArray("<NODE><KEY KeyString='") + names[i] + "' String='T" +
               QByteArray::number(i) + "' Font='DejaVu Serif' Size=' 1" + QByteArray::number(i) +
               "pt'/></NODE>";
    }
    return xml + "</LanguageCFG>";
}

class CaptionRefresh : public testing::Test {
protected:
    static void SetUpTestSuite() { WidgetApp(); }
    // Gives the table four headers and one row so the untouched fourth header and each cell's
    // editability can be checked; the layout texts are what a missing entry must leave in place.
    void SetUp() override {
        model_.setColumnCount(4);
        model_.setHorizontalHeaderLabels({"a", "b", "c", "fourth"});
        model_.appendRow({new QStandardItem("x"), new QStandardItem("y"), new QStandardItem("z"),
                          new QStandardItem("w")});
        table_.setModel(&model_);
        login_.setText("layout login");
        heading_.setText("layout heading");
        window_.show();
    }
    // Parses, then hands RefreshCaptions the widgets in the order the document's keys map onto
    // them; op_ holds the parse for the rest of the test. processEvents lets a raised alert become
    // visible before AlertShown looks.
    void Refresh(const QByteArray& xml) {
        op_ = std::make_unique<ParseOperation>(xml);
        op_->main();
        RefreshCaptions(*op_, {&table_, &login_, &refresh_, &storage_, &heading_, &window_});
        QApplication::processEvents();
    }
    // Searches the top-level widgets by object name, so it reports the alert only while it is
    // visible.
    bool AlertShown() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == "languageAlert" && w->isVisible()) return true;
        }
        return false;
    }
    QString Header(int c) { return model_.headerData(c, Qt::Horizontal).toString(); }

    QWidget window_;
    QStandardItemModel model_;
    QTableView table_{&window_};
    QPushButton login_{&window_}, refresh_{&window_}, storage_{&window_};
    QLabel heading_{&window_};
    std::unique_ptr<ParseOperation> op_;
};

// With four entries, Refresh through Search Time are missing, and the alert names exactly those
// four.
TEST_F(CaptionRefresh, FourEntriesRaiseTheAlertAndTheRefreshGoesOn) {
    Refresh(Doc(4));
    EXPECT_TRUE(AlertShown());
    auto* alert = window_.findChild<QMessageBox*>("languageAlert");
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), "The language file is incomplete");
    EXPECT_EQ(alert->informativeText(),
              "It holds 4 entries. These captions stay in English: Refresh, My storage, "
              "Device List, Search Time.");
    EXPECT_EQ(alert->buttons().size(), 1);
    EXPECT_FALSE(alert->isModal() && alert->windowModality() == Qt::ApplicationModal)
        << "the user is never blocked";
    EXPECT_EQ(Header(0), "T0") << "captions are still applied";
    EXPECT_EQ(login_.text(), "T3");
}

TEST_F(CaptionRefresh, FiveEntriesRaiseNoAlert) {
    Refresh(Doc(5));
    EXPECT_FALSE(AlertShown());
}

TEST_F(CaptionRefresh, CaptionsFontsAndReadOnlyColumns) {
    Refresh(Doc(8));
    EXPECT_EQ(Header(0), "T0");
    EXPECT_EQ(Header(1), "T1");
    EXPECT_EQ(Header(2), "T2");
    EXPECT_EQ(Header(3), "fourth") << "only the first three headers change";
    EXPECT_EQ(login_.text(), "T3");
    EXPECT_EQ(refresh_.text(), "T4");
    EXPECT_EQ(storage_.text(), "T5");
    EXPECT_EQ(heading_.text(), "T6");
    EXPECT_EQ(login_.font().family(), "DejaVu Serif");
    EXPECT_DOUBLE_EQ(login_.font().pointSizeF(), 13.0) << "' 13pt' reads as 13";
    EXPECT_DOUBLE_EQ(heading_.font().pointSizeF(), 16.0);
    const QFont header = model_.headerData(1, Qt::Horizontal, Qt::FontRole).value<QFont>();
    EXPECT_DOUBLE_EQ(header.pointSizeF(), 11.0);
    // edit() on a read-only cell opens no editor, so no line edit appears in the viewport for any
    // of the four columns.
    for (int c = 0; c < 4; ++c) {
        const QModelIndex cell = model_.index(0, c);
        table_.edit(cell);
        EXPECT_EQ(table_.viewport()->findChild<QLineEdit*>(), nullptr) << "column " << c;
    }
}

TEST_F(CaptionRefresh, MissingEntriesAndValuesKeepTheLayout) {
    const QFont before = login_.font();
    // List1 has no String, Log In has an unreadable Size and no Font, and the Device List key
    // behind heading_ is absent altogether.
    Refresh(
        "<LanguageCFG><NODE><KEY KeyString='List1'/></NODE>"
        "<NODE><KEY KeyString='Log In' Size='x'/></NODE><NODE><KEY KeyString='a'/></NODE>"
        "<NODE><KEY KeyString='b'/></NODE><NODE><KEY KeyString='c'/></NODE></LanguageCFG>");
    EXPECT_EQ(Header(0), "a") << "no String: the layout's caption stays";
    EXPECT_EQ(login_.text(), "layout login");
    EXPECT_EQ(login_.font(), before) << "no face, no size: the font stays";
    EXPECT_EQ(heading_.text(), "layout heading") << "no entry at all";
}

}  // namespace
