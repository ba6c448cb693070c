// The controller on real widgets: the window layout, the registry, and the
// engine on loopback. Ticks are driven by hand (the timer is stopped).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QTemporaryDir>

#include <boost/asio.hpp>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QColor>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDesktopServices>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QSettings>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <cstring>
#include <map>

#include "FakeSource.h"
#include "Tools.h"
#include "WidgetTestSupport.h"
#include "known/Store.h"
#include "searchlib/DeviceSearchInterface.h"
#include "src/Announcer.h"
#include "src/Controller.h"
#include "src/DetailsDialog.h"
#include "src/MainWindow.h"
#include "src/WindowTheme.h"
#include "startup/Remedies.h"

// Receives the URLs that the controller asks the desktop to open.
class UrlCatcher : public QObject {
    Q_OBJECT
public slots:
    void open(const QUrl& url) { urls << url.toString(); }

public:
    QStringList urls;
};

namespace {

deviceinfo Device(const char* ip, const char* host, const char* product = "NAS-4") {
    deviceinfo d;
    std::strcpy(d.ip, ip);
    std::strcpy(d.host, host);
    std::strcpy(d.product, product);
    std::strcpy(d.factory, "VORN");
    std::strcpy(d.id, host);
    d.type = 1;
    return d;
}

// A remembered box, last seen `seen` (a day after its first sighting).
known::Entry Box(const char* mac, const char* ip, const char* name, int64_t seen) {
    known::Entry e;
    e.mac = mac;
    e.ip = ip;
    e.name = name;
    e.product = "NAS-9";
    e.sources = {"vendor"};
    e.firstSeen = seen - 86400;
    e.lastSeen = seen;
    return e;
}

// Another maker's box, as the fake source claims it.
StorageClaim Claim(const char* ip, const char* name, const char* kind = "") {
    StorageClaim c;
    c.ip = ip;
    c.name = name;
    c.kind = kind;
    return c;
}

class ControllerTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        WidgetApp();
        fakesource::Register();  // a source of the tests' own, through the table alone
    }
    void SetUp() override {
        REQUIRE_TOOLS("ip");
        ASSERT_TRUE(testlan::Up()) << "a LAN of the tests' own";
        qputenv("NASFINDER_LANG_DIR", LANG_DIR);
        qputenv("LANGUAGE", "de");
        reg_->SetReportStream(fopen("/dev/null", "w"));
        window_ = std::make_unique<MainWindow>();
        out_ = window_->outlets();
        controller_ = std::make_unique<Controller>(out_);
        controller_->awakeFromNib();
        controller_->mytimer()->stop();  // ticks by hand
        controller_->waitForLanguage();
        window_->show();
        QDesktopServices::setUrlHandler("http", &urls_, "open");
        QDesktopServices::setUrlHandler("https", &urls_, "open");
        QDesktopServices::setUrlHandler("smb", &urls_, "open");
    }
    void TearDown() override {
        if (!controller_) return;  // skipped
        QDesktopServices::unsetUrlHandler("http");
        QDesktopServices::unsetUrlHandler("https");
        QDesktopServices::unsetUrlHandler("smb");
        controller_.reset();
        fakesource::SetFakeClaims({});
        if (state_) WidgetApp();  // the tests' own memory again
    }

    // Boxes remembered in a memory of this test's own, which the window
    // reads with the neighbour table `neighbours_`.
    void Remember(const std::vector<known::Entry>& boxes) {
        state_ = std::make_unique<QTemporaryDir>();
        qputenv("XDG_STATE_HOME", state_->path().toUtf8());
        known::Store store(known::DefaultDirectory());
        std::vector<known::Problem> problems;
        ASSERT_TRUE(store.Update(
            [&](std::vector<known::Entry> list) { return known::Merge(std::move(list), boxes); },
            problems));
        controller_->setNeighbours([this] { return neighbours_; });
    }
    std::vector<known::Entry> Stored() const {
        std::vector<known::Problem> problems;
        return known::Store(known::DefaultDirectory()).Load(problems);
    }
    // Selects a row as the accessibility bus does: through the selection
    // model, the view's current index left as it is.
    void Choose(int row) {
        out_.tableview->selectionModel()->select(
            out_.tableview->model()->index(row, 0),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    // The selected row's host as the table shows it ("" for none).
    QString Chosen() const {
        const QModelIndexList rows = out_.tableview->selectionModel()->selectedRows();
        return rows.size() == 1 ? rows.first().data().toString() : QString();
    }
    // The hosts as the table shows them, in its order.
    QStringList Hosts() const {
        QStringList hosts;
        for (const QString& row : Shown()) hosts << row.section('|', 0, 0);
        return hosts;
    }
    QTimer* MessageTimer() const {
        return out_.window->findChild<QTimer*>(QStringLiteral("statusMessageTimer"));
    }
    // Ends the status line's message now, as its time would.
    bool EndMessage() {
        QTimer* timer = MessageTimer();
        if (timer == nullptr || !timer->isActive()) return false;
        timer->start(0);
        return QTest::qWaitFor([&] { return !timer->isActive(); }, 2000);
    }

    void Tick(int n = 1) {
        for (int i = 0; i < n; ++i) controller_->getDeviceList();
    }
    void Add(const deviceinfo& d) {
        deviceinfo copy = d;
        reg_->AddDeviceInfo(copy);
    }
    // "refresh|login|storage", each 1 (enabled) or 0.
    std::string Buttons() const {
        return std::to_string(out_.refreshbutton->isEnabled()) + "|" +
               std::to_string(out_.loginbutton->isEnabled()) + "|" +
               std::to_string(out_.storagebutton->isEnabled());
    }
    void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(out_.tableview, static_cast<Qt::Key>(key), modifiers);
    }
    // The table as shown (through the sort proxy): "host|ip|product" rows.
    QStringList Shown() const {
        QStringList rows;
        const QAbstractItemModel* m = out_.tableview->model();
        for (int r = 0; r < m->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < 3; ++c) cells << m->index(r, c).data().toString();
            rows << cells.join('|');
        }
        return rows;
    }
    void Select(int row) { out_.tableview->selectRow(row); }

    CDeviceSearchInterface* reg_ = CDeviceSearchInterface::GetInstance();
    std::unique_ptr<MainWindow> window_;
    Outlets out_{};
    std::unique_ptr<Controller> controller_;
    UrlCatcher urls_;
    std::unique_ptr<QTemporaryDir> state_;
    std::map<std::string, std::string> neighbours_;  // IP -> MAC
};

const QString kCaption = QString::fromUtf8("Suche läuft, verbleibende Sekunden:");

// The countdown, then Refresh; the buttons that act on a row only while one
// is selected.
TEST_F(ControllerTest, SearchPhaseCountsDownThenEnablesTheButtons) {
    Add(Device("198.51.100.10", "alpha"));
    EXPECT_EQ(Buttons(), "0|0|0");
    for (int tick = 1; tick <= 11; ++tick) {
        Tick();
        EXPECT_EQ(out_.countdownField->text(), kCaption + " " + QString::number(11 - tick));
        EXPECT_EQ(Buttons(), "0|0|0") << "tick " << tick;
    }
    Tick();
    EXPECT_EQ(Buttons(), "1|0|0") << "no row selected";
    EXPECT_EQ(out_.countdownField->text(), "");
    Select(0);
    EXPECT_EQ(Buttons(), "1|1|1");
    out_.tableview->clearSelection();
    EXPECT_EQ(Buttons(), "1|0|0");
}

TEST_F(ControllerTest, CaptionsComeFromTheLanguageFile) {
    EXPECT_EQ(out_.loginbutton->text(), "Anmelden");
    EXPECT_EQ(out_.deviceListField->text(), QString::fromUtf8("Geräteliste"));
    EXPECT_EQ(out_.tableview->model()->headerData(1, Qt::Horizontal).toString(), "IP-Adresse");
}

TEST_F(ControllerTest, RowsFollowTheRegistryInItsOrder) {
    Tick();
    EXPECT_TRUE(Shown().isEmpty());
    Add(Device("198.51.100.20", "beta", "B2"));
    Add(Device("198.51.100.10", "alpha", "A1"));
    LogCapture log;
    Tick();
    EXPECT_EQ(Shown(), (QStringList{"beta|198.51.100.20|B2", "alpha|198.51.100.10|A1"}));
    EXPECT_TRUE(log.has("vListDevice.size() = 2"));
}

TEST_F(ControllerTest, ContentChangesWithTheSameCountAreShown) {
    Add(Device("198.51.100.10", "alpha"));
    Tick();
    // One device leaves and another arrives between two ticks.
    reg_->DelDeviceInfo(const_cast<char*>("alpha"));
    Add(Device("198.51.100.11", "gamma"));
    Tick();
    EXPECT_EQ(Shown(), (QStringList{"gamma|198.51.100.11|NAS-4"}));
    // The same device with a new host name.
    Add(Device("198.51.100.11", "gamma-renamed"));
    Tick();
    EXPECT_EQ(Shown(), (QStringList{"gamma-renamed|198.51.100.11|NAS-4"}));
}

// After the phase the table keeps following: a box that announces itself
// goes at the end, whatever the merge's order, and the selection stays;
// Refresh still empties the table and the list and starts a new phase.
TEST_F(ControllerTest, LaterArrivalsGoAtTheEndAndRefreshStartsANewPhase) {
    Add(Device("198.51.100.20", "beta"));
    Tick(12);
    Select(0);
    Add(Device("198.51.100.10", "late"));
    fakesource::SetFakeClaims({Claim("198.51.100.5", "other")});
    Tick();
    EXPECT_EQ(Shown(), (QStringList{"beta|198.51.100.20|NAS-4", "late|198.51.100.10|NAS-4",
                                    "other|198.51.100.5|test box"}));
    EXPECT_EQ(out_.tableview->currentIndex().row(), 0) << "the selection stays";
    EXPECT_EQ(Buttons(), "1|1|1");
    EXPECT_EQ(out_.countdownField->text(), "") << "no new phase";

    out_.refreshbutton->click();
    EXPECT_TRUE(Shown().isEmpty()) << "Refresh empties the table at once";
    EXPECT_EQ(Buttons(), "0|0|0") << "Refresh disables all three, itself included";
    std::vector<deviceinfo> list;
    reg_->GetDeviceList(list);
    EXPECT_TRUE(list.empty()) << "and empties the registry";
    Add(Device("198.51.100.10", "late"));
    Tick();
    EXPECT_EQ(out_.countdownField->text(), kCaption + " 10");
    EXPECT_EQ(Shown(), (QStringList{"late|198.51.100.10|NAS-4", "other|198.51.100.5|test box"}));
}

// Rows come when a source tells of them, not on the tick (the timer is
// stopped here): during the phase below the rows shown, keeping the
// selection, and after it at the end, as the follower adds them.
TEST_F(ControllerTest, RowsComeWhenTheirSourceTellsNotOnTheTick) {
    auto shows = [&](const QString& row) {
        return QTest::qWaitFor([&] { return Shown().contains(row); }, 5000);
    };
    fakesource::SetFakeClaims({Claim("198.51.100.5", "first")});
    controller_->finder().Search();  // the fake source tells its change
    ASSERT_TRUE(shows("first|198.51.100.5|test box")) << Shown().join(',').toStdString();
    EXPECT_EQ(controller_->counter(), 0) << "no tick ran";
    Select(0);
    StorageClaim naming = Claim("198.51.100.8", "");
    naming.pending = true;  // its name is still being fetched
    fakesource::SetFakeClaims(
        {Claim("198.51.100.5", "first"), naming, Claim("198.51.100.6", "second")});
    controller_->finder().Search();
    ASSERT_TRUE(shows("second|198.51.100.6|test box"));
    EXPECT_EQ(out_.tableview->currentIndex().row(), 0) << "the selection stays";
    EXPECT_EQ(Shown().size(), 2) << "a box appears once its name is in";

    Tick(12);
    ASSERT_EQ(out_.countdownField->text(), "") << "the phase is over";
    fakesource::SetFakeClaims({Claim("198.51.100.7", "third"), Claim("198.51.100.5", "first"),
                               Claim("198.51.100.8", "named"), Claim("198.51.100.6", "second")});
    controller_->finder().Search();
    ASSERT_TRUE(shows("third|198.51.100.7|test box"));
    EXPECT_EQ(Shown().mid(2),
              (QStringList{"third|198.51.100.7|test box", "named|198.51.100.8|test box"}))
        << "after the phase: at the end";
}

// A box that leaves after the phase stays, greyed, as gone, with the time it
// was last seen; a vendor's device that misses two search cycles too; the
// next Refresh lets them go.
TEST_F(ControllerTest, BoxesThatLeaveStayGreyedAsGoneUntilRefresh) {
    auto now = std::chrono::system_clock::time_point(std::chrono::hours(490'000));
    controller_->setClock([&now] { return now; });
    Add(Device("198.51.100.20", "vendor-box"));
    fakesource::SetFakeClaims({Claim("198.51.100.5", "leaves"), Claim("198.51.100.6", "stays")});
    Tick(12);
    const QString seen = QLocale().toString(
        QDateTime::fromMSecsSinceEpoch(
            std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count()),
        QLocale::ShortFormat);
    now += std::chrono::minutes(5);
    fakesource::SetFakeClaims({Claim("198.51.100.6", "stays")});
    LogCapture log;
    Tick();
    EXPECT_EQ(Shown(),
              (QStringList{"vendor-box|198.51.100.20|NAS-4", "leaves (weg)|198.51.100.5|test box",
                           "stays|198.51.100.6|test box"}));
    EXPECT_TRUE(log.has("device gone: leaves 198.51.100.5 test box"));
    const QModelIndex gone = out_.tableview->model()->index(1, 0);
    EXPECT_TRUE(
        gone.data(Qt::ToolTipRole).toString().contains("Nicht mehr da; zuletzt gesehen " + seen))
        << gone.data(Qt::ToolTipRole).toString().toStdString();
    EXPECT_EQ(gone.data(Qt::ForegroundRole).value<QColor>(),
              theme::DimmedText(theme::WindowPalette(QGuiApplication::palette())))
        << "dimmed, readable (WindowLookTest)";
    Select(1);
    EXPECT_EQ(Buttons(), "1|0|0") << "nothing opens on a box that has left";
    EXPECT_EQ(out_.loginbutton->toolTip(), "Dieses Gerät ist nicht mehr im Netzwerk.");

    // Nothing answers for the vendor's device in this test: its list ages it
    // out at the second cycle, the first it misses; at the third it has
    // missed two and is gone.
    for (int cycle = 1; cycle <= 4; ++cycle) {
        Tick(Controller::kFollowCycleTicks);
        EXPECT_EQ(Shown().first().startsWith("vendor-box (weg)"), cycle >= 3) << "cycle " << cycle;
    }
    out_.refreshbutton->click();
    Tick();
    EXPECT_EQ(Shown(), QStringList{"stays|198.51.100.6|test box"});
}

// Refresh keeps the sort the user chose, the order of the rows that come back
// (whatever order their answers come in) and the selected row.
TEST_F(ControllerTest, RefreshKeepsTheOrderSortAndSelectionOfRowsThatRemain) {
    fakesource::SetFakeClaims({Claim("198.51.100.30", "b"), Claim("198.51.100.4", "a")});
    Tick(12);
    Select(1);
    out_.refreshbutton->click();
    fakesource::SetFakeClaims(
        {Claim("198.51.100.9", "new"), Claim("198.51.100.4", "a"), Claim("198.51.100.30", "b")});
    Tick();
    EXPECT_EQ(Shown(), (QStringList{"b|198.51.100.30|test box", "a|198.51.100.4|test box",
                                    "new|198.51.100.9|test box"}));
    EXPECT_EQ(out_.tableview->currentIndex().row(), 1) << "a is selected again";
    EXPECT_EQ(out_.tableview->selectionModel()->selectedRows().size(), 1);

    out_.tableview->horizontalHeader()->setSortIndicator(1, Qt::AscendingOrder);
    Tick(11);
    Select(2);  // b, the highest address
    out_.refreshbutton->click();
    Tick();
    EXPECT_EQ(Shown(), (QStringList{"a|198.51.100.4|test box", "new|198.51.100.9|test box",
                                    "b|198.51.100.30|test box"}));
    EXPECT_EQ(out_.tableview->horizontalHeader()->sortIndicatorSection(), 1);
    EXPECT_EQ(out_.tableview->currentIndex().row(), 2) << "b is selected again";
}

TEST_F(ControllerTest, LogInAndMyStorageOpenTheSelectedDevice) {
    Add(Device("198.51.100.10", "alpha"));
    Add(Device("203.0.113.7", "beta"));
    Tick(12);
    out_.loginbutton->click();
    EXPECT_TRUE(urls_.urls.isEmpty()) << "nothing without a selection";

    Select(1);
    out_.loginbutton->click();
    out_.storagebutton->click();
    EXPECT_EQ(urls_.urls, (QStringList{"http://203.0.113.7", "smb://203.0.113.7"}));
}

// Log In opens only a page that is known to be there (a vendor's http://IP,
// a page a box names), My storage only a share that is known (a vendor's
// device, a file server); a disabled button and menu entry say why.
TEST_F(ControllerTest, LogInAndMyStorageOnlyWhereAPageOrShareIsKnown) {
    StorageClaim media = Claim("198.51.100.40", "Media", "media server");
    media.page = "https://198.51.100.40:5001/admin/";
    fakesource::SetFakeClaims(
        {media, Claim("198.51.100.41", "Filer", "file server"), Claim("198.51.100.42", "Box")});
    Add(Device("198.51.100.10", "alpha"));
    Tick(12);
    const QString noPage = "Dieses Gerät nennt keine Webseite.";
    const QString noShare = "Auf diesem Gerät ist keine Freigabe bekannt.";
    const struct {
        const char* host;
        const char* page;  // "" when Log In is off
        const char* share;
        QString loginTip, storageTip;
    } rows[] = {
        {"alpha", "http://198.51.100.10", "smb://198.51.100.10", "", ""},
        {"Media", "https://198.51.100.40:5001/admin/", "", "", noShare},
        {"Filer", "", "smb://198.51.100.41", noPage, ""},
        {"Box", "", "", noPage, noShare},
    };
    ASSERT_EQ(Shown().size(), 4) << Shown().join(QLatin1Char(' ')).toStdString();
    for (int r = 0; r < 4; ++r) {
        const auto& want = rows[r];
        ASSERT_TRUE(Shown()[r].startsWith(want.host)) << Shown()[r].toStdString();
        Select(r);
        urls_.urls.clear();
        out_.loginbutton->click();
        out_.storagebutton->click();
        controller_->onLogin();  // the action itself keeps the rule too
        controller_->onGotoStorage();
        QStringList opened;
        for (const char* url : {want.page, want.share, want.page, want.share})
            if (*url != '\0') opened << url;
        EXPECT_EQ(urls_.urls, opened) << want.host;
        EXPECT_EQ(out_.loginbutton->toolTip(), want.loginTip) << want.host;
        EXPECT_EQ(out_.storagebutton->toolTip(), want.storageTip) << want.host;
        Key(Qt::Key_Menu);
        QMenu* menu = out_.tableview->findChild<QMenu*>(QStringLiteral("rowMenu"));
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(menu->actions()[0]->isEnabled(), want.loginTip.isEmpty()) << want.host;
        EXPECT_EQ(menu->actions()[1]->isEnabled(), want.storageTip.isEmpty()) << want.host;
        if (!want.loginTip.isEmpty()) {
            EXPECT_EQ(menu->actions()[0]->toolTip(), want.loginTip);
        }
        if (!want.storageTip.isEmpty()) {
            EXPECT_EQ(menu->actions()[1]->toolTip(), want.storageTip);
        }
        delete menu;
    }
    const QString tip = out_.tableview->model()->index(3, 0).data(Qt::ToolTipRole).toString();
    EXPECT_TRUE(tip.contains("Seite: " + noPage)) << tip.toStdString();
    out_.tableview->clearSelection();
    EXPECT_EQ(out_.loginbutton->toolTip(),
              QString::fromUtf8("Wählen Sie zuerst ein Gerät in der Liste aus."));
}

// What a box is, in the user's language, and a tooltip that names the
// sources that found it (by the table of sources) and the page Log In opens;
// markup in a box's name stays text.
TEST_F(ControllerTest, RowsSayWhatTheBoxIsAndWhatFoundIt) {
    StorageClaim filer;
    filer.ip = "198.51.100.42";
    filer.name = "<b>FILER</b>";
    filer.kind = "file server";
    filer.page = "http://198.51.100.42:8080/";
    fakesource::SetFakeClaims({filer});
    Tick();
    ASSERT_EQ(Shown(), (QStringList{"<b>FILER</b>|198.51.100.42|Dateiserver"}));
    const QString tip = out_.tableview->model()->index(0, 0).data(Qt::ToolTipRole).toString();
    EXPECT_TRUE(tip.contains("&lt;b&gt;FILER&lt;/b&gt;")) << tip.toStdString();
    EXPECT_TRUE(tip.contains(QString::fromUtf8("Gefunden über: Fake discovery")))
        << tip.toStdString();
    EXPECT_TRUE(tip.contains("Seite: http://198.51.100.42:8080/")) << tip.toStdString();
}

TEST_F(ControllerTest, NothingOpensForAStaleRowOrATextThatIsNoAddress) {
    Add(Device("nas.local", "named"));
    Add(Device("198.51.100.10", "alpha"));
    Tick(12);
    Select(0);
    out_.loginbutton->click();
    EXPECT_TRUE(urls_.urls.isEmpty())
        << "only an IPv4 address becomes a URL: " << urls_.urls.join(" ").toStdString();

    Select(1);
    out_.refreshbutton->click();  // the table is empty now; the old row is stale
    controller_->onLogin();
    controller_->onGotoStorage();
    EXPECT_TRUE(urls_.urls.isEmpty());
}

// A double click and Return open the row's page like "Log In"; Ctrl+C
// copies its address; the menu (right click, Menu key, Shift+F10) offers the
// four actions.
TEST_F(ControllerTest, RowOpensByDoubleClickReturnAndMenuAndCopies) {
    Add(Device("198.51.100.20", "b-host", "B2"));
    Tick(12);
    Select(0);
    emit out_.tableview->doubleClicked(out_.tableview->model()->index(0, 0));
    EXPECT_EQ(urls_.urls, QStringList{"http://198.51.100.20"});
    out_.tableview->setFocus();
    Key(Qt::Key_Return);
    EXPECT_EQ(urls_.urls, (QStringList{"http://198.51.100.20", "http://198.51.100.20"}));
    Key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "198.51.100.20");

    for (const auto& [key, modifiers] :
         {std::pair{int(Qt::Key_Menu), Qt::KeyboardModifiers()},
          std::pair{int(Qt::Key_F10), Qt::KeyboardModifiers(Qt::ShiftModifier)}}) {
        Key(key, modifiers);
        QMenu* menu = out_.tableview->findChild<QMenu*>(QStringLiteral("rowMenu"));
        ASSERT_NE(menu, nullptr) << "key " << key;
        QStringList items;
        for (QAction* a : menu->actions()) items << a->text();
        EXPECT_EQ(items, (QStringList{QString::fromUtf8("&Seite öffnen"),
                                      QString::fromUtf8("&Freigabe öffnen"), "A&dresse kopieren",
                                      "&Alle Felder kopieren", QString::fromUtf8("D&etails…")}))
            << "in the user's language, with access keys";
        // Qt's own key names in the user's language too.
        EXPECT_EQ(menu->actions()[2]->shortcut().toString(QKeySequence::NativeText), "Strg+C");
        menu->actions()[1]->trigger();
        menu->close();
        delete menu;
    }
    EXPECT_EQ(urls_.urls.mid(2), (QStringList{"smb://198.51.100.20", "smb://198.51.100.20"}));
    QMenu* none = out_.tableview->findChild<QMenu*>(QStringLiteral("rowMenu"));
    EXPECT_EQ(none, nullptr);
    QContextMenuEvent right(
        QContextMenuEvent::Mouse,
        out_.tableview->visualRect(out_.tableview->model()->index(0, 0)).center(), QPoint());
    QApplication::sendEvent(out_.tableview->viewport(), &right);
    QMenu* menu = out_.tableview->findChild<QMenu*>(QStringLiteral("rowMenu"));
    ASSERT_NE(menu, nullptr);
    menu->actions()[3]->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "b-host\t198.51.100.20\tB2");
    delete menu;
}

// The menu's Details asks the box through the helper (here nothing answers
// on the private loopback network) and says so in the user's language: a
// vendor's device, and a file server that names no web page (Log In is off
// for it; Details has a rule of its own).
TEST_F(ControllerTest, DetailsFromTheMenuAskTheBox) {
    Add(Device("198.51.100.20", "b-host", "B2"));
    fakesource::SetFakeClaims({Claim("198.51.100.30", "filer", "file server")});
    Tick(12);
    for (const char* host : {"b-host", "filer"}) {
        SCOPED_TRACE(host);
        int at = -1;
        for (int r = 0; r < out_.tableview->model()->rowCount(); ++r) {
            if (out_.tableview->model()->index(r, 0).data().toString() == host) at = r;
        }
        ASSERT_NE(at, -1);
        Select(at);
        EXPECT_EQ(out_.loginbutton->isEnabled(), std::string(host) == "b-host") << "its page";
        Key(Qt::Key_Menu);
        QMenu* menu = out_.tableview->findChild<QMenu*>(QStringLiteral("rowMenu"));
        ASSERT_NE(menu, nullptr);
        ASSERT_TRUE(menu->actions()[4]->isEnabled()) << menu->actions()[4]->toolTip().toStdString();
        menu->actions()[4]->trigger();
        delete menu;
        auto* dialog = out_.window->findChild<DetailsDialog*>(QStringLiteral("detailsDialog"));
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Details von ") + host);
        auto* status = dialog->findChild<QLabel*>(QStringLiteral("detailsStatus"));
        const QString answered = QString::fromUtf8("Das Gerät hat nicht rechtzeitig geantwortet.");
        EXPECT_TRUE(QTest::qWaitFor([&] { return status->text() == answered; }, 15000))
            << status->text().toStdString();
        dialog->close();
        EXPECT_TRUE(QTest::qWaitFor([&] {
            return out_.window->findChild<DetailsDialog*>(QStringLiteral("detailsDialog")) ==
                   nullptr;
        }));
    }
}

// The menu bar's Device menu: the row's actions by the row menu's rules, kept
// in step with the selection (a screen reader reads the entries and whether
// each is on without opening the menu), its keys acting only while it is
// open; Details from it opens the dialog.
TEST_F(ControllerTest, DeviceMenuOffersTheRowsActionsByTheSameRules) {
    Add(Device("198.51.100.20", "b-host", "B2"));
    fakesource::SetFakeClaims({Claim("198.51.100.30", "filer", "file server")});
    Tick(12);
    auto* menu = window_->findChild<QMenu*>(QStringLiteral("deviceMenu"));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->title(), QString::fromUtf8("&Gerät"));
    const auto entry = [&](const char* text) -> QAction* {
        for (QAction* a : menu->actions()) {
            if (a->text() == QString::fromUtf8(text)) return a;
        }
        ADD_FAILURE() << "no entry " << text;
        return nullptr;
    };
    QAction* page = entry("&Seite öffnen");
    QAction* details = entry("D&etails…");
    QAction* wake = entry("A&ufwecken");
    ASSERT_TRUE(page && details && wake);
    EXPECT_FALSE(details->isEnabled()) << "no row selected";
    EXPECT_FALSE(page->isEnabled());
    EXPECT_EQ(page->shortcutContext(), Qt::WidgetShortcut) << "Return stays the table's";

    int filer = -1;
    for (int r = 0; r < out_.tableview->model()->rowCount(); ++r) {
        if (out_.tableview->model()->index(r, 0).data().toString() == "filer") filer = r;
    }
    ASSERT_NE(filer, -1);
    Select(filer);
    EXPECT_TRUE(details->isEnabled()) << details->toolTip().toStdString();
    EXPECT_FALSE(page->isEnabled()) << "a file server that names no page";
    EXPECT_EQ(page->toolTip(), out_.loginbutton->toolTip());
    EXPECT_FALSE(wake->isVisible()) << "not a remembered box";

    details->trigger();
    auto* dialog = out_.window->findChild<DetailsDialog*>(QStringLiteral("detailsDialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Details von filer"));
    dialog->close();
    out_.tableview->clearSelection();
    EXPECT_FALSE(details->isEnabled());
    details->trigger();  // chosen while off (a stale entry): nothing opens
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return out_.window->findChild<DetailsDialog*>(QStringLiteral("detailsDialog")) == nullptr;
    }));
}

// The texts a notification widget carried each time it appeared: on the
// screen's platform Qt sends the screen reader an ObjectShow event then
// (the offscreen platform, without an accessibility bridge, sends none).
class Appearances : public QObject {
public:
    explicit Appearances(QWidget* notification) { notification->installEventFilter(this); }
    QStringList said;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) said << static_cast<QWidget*>(watched)->accessibleName();
        return false;
    }
};

// A screen reader hears, whatever has the focus, that a search ended and
// how many boxes it found (once, not on every later tick), that Refresh
// searches again, and the dialog's answer with the shares' names: each as a
// notification appearing, in the user's language.
TEST_F(ControllerTest, ScreenReadersHearTheSearchEndAndWhatItFound) {
    Add(Device("198.51.100.20", "b-host", "B2"));
    Add(Device("198.51.100.21", "c-host", "C3"));
    QWidget* notification = controller_->announcer()->notification();
    Appearances heard(notification);
    Tick(11);
    EXPECT_TRUE(heard.said.isEmpty()) << "the countdown runs";
    Tick();
    const QString ended = QString::fromUtf8("Die Suche ist beendet: 2 Speichergeräte gefunden.");
    EXPECT_EQ(heard.said, QStringList{ended});
    QAccessibleInterface* said = QAccessible::queryAccessibleInterface(notification);
    ASSERT_NE(said, nullptr);
    EXPECT_EQ(said->role(), QAccessible::Notification);
    EXPECT_EQ(said->text(QAccessible::Name), ended);
    EXPECT_TRUE(said->rect().isEmpty()) << "nothing to see on the screen";
    EXPECT_EQ(notification->focusPolicy(), Qt::NoFocus);
    Tick(3);
    EXPECT_EQ(heard.said.size(), 1) << "said once";

    reg_->DelDeviceInfo(const_cast<char*>("b-host"));
    reg_->DelDeviceInfo(const_cast<char*>("c-host"));
    out_.refreshbutton->click();
    Tick(12);
    EXPECT_EQ(heard.said,
              (QStringList{ended, QString::fromUtf8("Suche nach Speichergeräten läuft…"),
                           QString::fromUtf8(
                               "Die Suche ist beendet: Es wurde kein Speichergerät gefunden.")}));

    DetailsDialog dialog(
        "198.51.100.30", "filer", [](const char*, const QString& english) { return english; },
        [](const QUrl&) {}, nullptr);
    dialog.show();
    QWidget* answer = dialog.findChild<QWidget*>(QLatin1String(Announcer::kObjectName));
    ASSERT_NE(answer, nullptr);
    Appearances dialogHeard(answer);
    finder::FileOffer offer;
    offer.known = true;
    offer.shares = {{"Photos", ""}, {"Backups", "nightly"}};
    dialog.showOffer(offer, true);
    EXPECT_EQ(dialogHeard.said, QStringList{"Shares a guest may open: Photos, Backups"});
    // A box that lists a thousand shares: the first ones are said, escaped.
    offer.shares.clear();
    for (int i = 0; i < 1000; ++i) offer.shares.push_back({"S\x1b" + std::to_string(i), ""});
    dialog.showOffer(offer, true);
    EXPECT_EQ(dialogHeard.said.last(),
              QString::fromUtf8("Shares a guest may open: S\\x1b0, S\\x1b1, S\\x1b2, S\\x1b3, "
                                "S\\x1b4, S\\x1b5, S\\x1b6, S\\x1b7, S\\x1b8, S\\x1b9, …"));
    EXPECT_EQ(dialog.findChild<QListWidget*>(QStringLiteral("detailsShares"))->count(), 1000);
}

// What the dialog shows of an answer: the shares escaped, each opening
// smb://IP/NAME with the name encoded whole, the dialect, the SMB1 warning,
// and the reason when there are no shares.
TEST(DetailsDialogTest, ShowsTheOfferAndOpensShares) {
    WidgetApp();
    QStringList opened;
    DetailsDialog dialog(
        "198.51.100.20", "box", [](const char*, const QString& english) { return english; },
        [&](const QUrl& url) { opened << url.toString(QUrl::FullyEncoded); }, nullptr);
    finder::FileOffer offer;
    offer.known = offer.probed = offer.smb1 = true;
    offer.dialect = "SMB3_11";
    offer.shares = {{"a/b?c#d", "Family \x1b[31m"}, {"Backups", ""}};
    dialog.showOffer(offer, true);
    auto* list = dialog.findChild<QListWidget*>(QStringLiteral("detailsShares"));
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0)->text(), QString::fromUtf8("a/b?c#d — Family \\x1b[31m"));
    EXPECT_EQ(list->item(1)->text(), "Backups");
    emit list->itemActivated(list->item(0));
    EXPECT_EQ(opened, QStringList{"smb://198.51.100.20/a%2Fb%3Fc%23d"});
    EXPECT_FALSE(dialog.findChild<QLabel*>(QStringLiteral("detailsWarning"))->isHidden());
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("detailsDialect"))->text(),
              "Newest protocol version: SMB3_11");

    auto* status = dialog.findChild<QLabel*>(QStringLiteral("detailsStatus"));
    finder::FileOffer refused;
    refused.known = refused.refused = true;
    dialog.showOffer(refused, true);
    EXPECT_EQ(list->count(), 0);
    EXPECT_EQ(status->text(), "The device asks for a log-in before it lists its shares.");
    EXPECT_TRUE(dialog.findChild<QLabel*>(QStringLiteral("detailsWarning"))->isHidden());
    dialog.showOffer({}, false);
    EXPECT_EQ(status->text(), "This device does not share folders.");
    EXPECT_FALSE(DetailsDialog::ShareUrl("127.0.0.1", "x").isValid());
}

// A cut share list says so, in the dialog below the list and in the row's
// tooltip (which names ten shares at most): how many the box listed and how
// many are shown, or that the listing was cut off; nothing for a whole list.
TEST(DetailsDialogTest, ACutListSaysSoInTheDialogAndTheTooltip) {
    WidgetApp();
    const DetailsDialog::Caption english = [](const char*, const QString& text) { return text; };
    const auto offer = [](size_t shares, size_t total, bool truncated) {
        finder::FileOffer o;
        o.known = true;
        for (size_t i = 0; i < shares; ++i) o.shares.push_back({"S" + std::to_string(i), ""});
        o.total = total;
        o.truncated = truncated;
        return o;
    };
    const auto n = [](size_t count) { return QLocale().toString(static_cast<qulonglong>(count)); };
    const struct {
        const char* what;
        finder::FileOffer offer;
        QString dialog, tip;  // the cut's words; "" for none
    } cases[] = {
        {"more listed than kept", offer(1000, 2000, true),
         QStringLiteral("%1 shares; %2 shown").arg(n(2000), n(1000)),
         QStringLiteral("%1 shares; %2 shown").arg(n(2000), n(10))},
        {"cut off in the listing", offer(3, 3, true),
         QStringLiteral("List cut off after 3 shares; 3 shown"),
         QStringLiteral("List cut off after 3 shares; 3 shown")},
        {"whole, longer than a tooltip", offer(12, 12, false), QString(),
         QStringLiteral("12 shares; 10 shown")},
        {"whole", offer(2, 2, false), QString(), QString()},
    };
    DetailsDialog dialog("198.51.100.20", "box", english, {}, nullptr);
    auto* cut = dialog.findChild<QLabel*>(QStringLiteral("detailsCut"));
    ASSERT_NE(cut, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dialog.showOffer(c.offer, true);
        EXPECT_EQ(cut->isHidden(), c.dialog.isEmpty());
        if (!c.dialog.isEmpty()) {
            EXPECT_EQ(cut->text(), c.dialog);
        }
        EXPECT_EQ(dialog.findChild<QListWidget*>(QStringLiteral("detailsShares"))->count(),
                  static_cast<int>(c.offer.shares.size()));
        const QStringList tip = DetailsDialog::TipLines(c.offer, english);
        ASSERT_EQ(tip.size(), c.tip.isEmpty() ? 1 : 2) << tip.join('|').toStdString();
        EXPECT_EQ(tip[0].count(QLatin1Char(',')),
                  static_cast<int>(std::min<size_t>(c.offer.shares.size(), 10)) - 1);
        if (!c.tip.isEmpty()) {
            EXPECT_EQ(tip[1], c.tip);
        }
    }
}

// During the search phase nothing opens a row, whatever the way (the
// buttons' rule): not Return, not a double click, not the menu, whose open
// entries say why; copying still works. F5 and Ctrl+R search again once
// Refresh is on.
TEST_F(ControllerTest, OneRuleForOpeningARowAndKeysToSearchAgain) {
    Add(Device("198.51.100.20", "b-host", "B2"));
    Tick(2);
    Select(0);
    out_.tableview->setFocus();
    Key(Qt::Key_Return);
    emit out_.tableview->doubleClicked(out_.tableview->model()->index(0, 0));
    Key(Qt::Key_Menu);
    QMenu* menu = out_.tableview->findChild<QMenu*>(QStringLiteral("rowMenu"));
    ASSERT_NE(menu, nullptr);
    EXPECT_FALSE(menu->actions()[0]->isEnabled());
    EXPECT_FALSE(menu->actions()[1]->isEnabled());
    EXPECT_EQ(menu->actions()[0]->toolTip(),
              QString::fromUtf8("Warten Sie, bis die Suche beendet ist."));
    EXPECT_TRUE(menu->actions()[2]->isEnabled()) << "copying needs no finished search";
    delete menu;
    EXPECT_TRUE(urls_.urls.isEmpty()) << urls_.urls.join(' ').toStdString();

    QApplication::setActiveWindow(out_.window);  // window shortcuts need an active window
    QTest::keyClick(out_.window, Qt::Key_F5);
    EXPECT_EQ(controller_->counter(), 2) << "Refresh is off during the phase, and so is F5";
    Tick(10);
    for (const QKeySequence& keys :
         {QKeySequence(Qt::Key_F5), QKeySequence(QStringLiteral("Ctrl+R"))}) {
        Tick();
        ASSERT_EQ(Buttons().substr(0, 1), "1");
        QTest::keySequence(out_.window, keys);
        EXPECT_EQ(controller_->counter(), 0) << keys.toString().toStdString() << " searches again";
        EXPECT_EQ(Buttons(), "0|0|0");
        Tick(11);
    }
}

// A phase that ends with no row explains itself in the user's language, with
// the firewall's ports of the sources searched (the ones the terminal
// names); a row hides the explanation again. (Without a network:
// ControllerNoNetwork.)
TEST_F(ControllerTest, EmptyListExplainsItself) {
    auto* note = out_.tableview->findChild<QLabel*>(QStringLiteral("emptyNote"));
    ASSERT_NE(note, nullptr);
    Tick(11);
    EXPECT_TRUE(note->isHidden()) << "not while searching";
    Tick();
    EXPECT_FALSE(note->isHidden());
    const QString text = note->text();
    const finder::FirewallPorts ports = controller_->finder().Firewall();
    const std::string to = "die UDP-Ports " + PortList(ports.to) + " und";
    const std::string from = "von den UDP-Ports " + PortList(ports.from) + " durchlassen";
    for (const std::string& part :
         {std::string("Es wurde kein Speichergerät gefunden."),
          std::string("im selben Netzwerk wie dieser Computer"), to, from}) {
        EXPECT_TRUE(text.contains(QString::fromStdString(part))) << part << "\n"
                                                                 << text.toStdString();
    }
    EXPECT_FALSE(text.contains("keine Netzwerkverbindung")) << "this computer has a network";
    EXPECT_THAT(ports.to, testing::IsSupersetOf({67, 1900}));
    out_.refreshbutton->click();
    EXPECT_TRUE(note->isHidden()) << "a new search";
    Add(Device("198.51.100.10", "alpha"));
    Tick(12);
    EXPECT_TRUE(note->isHidden()) << "a row: nothing to explain";
}

// The selection is a box, not a position. Chosen through the selection model
// alone (as the accessibility bus does; the view's current index is left as
// it is), it stays on its box as a vendor's device is listed above it, as a
// remembered box answers again and moves up to the boxes found, and across
// Refresh with a new device above it; the buttons follow it; when its box is
// no longer listed, nothing is selected rather than the row that took its
// place.
TEST_F(ControllerTest, TheSelectionIsABoxNotAPosition) {
    const int64_t now = QDateTime::currentSecsSinceEpoch();
    Remember({Box("02:00:00:00:00:71", "192.0.2.71", "sleepy", now - 60),
              Box("02:00:00:00:00:72", "192.0.2.72", "dozy", now - 120)});
    Add(Device("198.51.100.20", "alpha"));
    fakesource::SetFakeClaims({Claim("198.51.100.30", "filer", "file server")});
    Tick(12);
    ASSERT_EQ(Hosts(), (QStringList{"alpha", "filer", "sleepy", "dozy"}));
    Choose(1);
    EXPECT_EQ(Chosen(), "filer");
    EXPECT_FALSE(out_.tableview->currentIndex().isValid());
    EXPECT_EQ(Buttons(), "1|0|1") << "the buttons follow the selection model";
    Choose(3);
    EXPECT_EQ(Chosen(), "dozy");

    Add(Device("198.51.100.5", "newbie"));  // switched on after the phase
    Tick();
    ASSERT_EQ(Hosts(), (QStringList{"alpha", "filer", "newbie", "sleepy", "dozy"}));
    EXPECT_EQ(Chosen(), "dozy");

    neighbours_["192.0.2.72"] = "02:00:00:00:00:72";  // dozy answers again
    fakesource::SetFakeClaims(
        {Claim("198.51.100.30", "filer", "file server"), Claim("192.0.2.72", "dozy")});
    Tick();
    ASSERT_EQ(Hosts(), (QStringList{"alpha", "filer", "newbie", "dozy", "sleepy"}));
    EXPECT_EQ(Chosen(), "dozy");
    EXPECT_EQ(Buttons(), "1|0|0") << "found now, with neither page nor share";

    // Sorted by name, Refresh lists a new vendor device above it.
    out_.tableview->horizontalHeader()->setSortIndicator(0, Qt::AscendingOrder);
    out_.refreshbutton->click();
    EXPECT_EQ(Chosen(), "") << "the table is empty";
    Add(Device("198.51.100.20", "alpha"));
    Add(Device("198.51.100.6", "bravo"));
    Tick();
    ASSERT_EQ(Hosts(), (QStringList{"alpha", "bravo", "dozy", "filer", "sleepy"}));
    EXPECT_EQ(Chosen(), "dozy");
    Tick(12);
    EXPECT_EQ(Chosen(), "dozy") << "and as the follower takes over";

    Choose(4);
    controller_->forgetSelected();
    EXPECT_EQ(Hosts(), (QStringList{"alpha", "bravo", "dozy", "filer"}));
    EXPECT_EQ(Chosen(), "") << "its box is gone: no other";
    EXPECT_EQ(Buttons(), "1|0|0");
}

// No program to open a page or a share: the status line says so, and its
// button copies the address; what a program opened is not said.
TEST_F(ControllerTest, AnAddressNoProgramOpensIsSaidWithAButtonToCopyIt) {
    QStringList asked;
    bool opens = false;
    controller_->setOpener([&](const QUrl& url) {
        asked << url.toString();
        return opens;
    });
    Add(Device("198.51.100.20", "alpha"));
    Tick(12);
    Select(0);
    const struct {
        QAbstractButton* button;
        const char* url;
    } cases[] = {{out_.loginbutton, "http://198.51.100.20"},
                 {out_.storagebutton, "smb://198.51.100.20"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        c.button->click();
        EXPECT_EQ(asked.takeLast(), c.url);
        EXPECT_FALSE(out_.statusField->isHidden());
        EXPECT_EQ(out_.statusField->text(),
                  QString::fromUtf8("%1 wurde nicht geöffnet: Auf diesem Computer ist kein "
                                    "Programm dafür eingerichtet.")
                      .arg(c.url));
        ASSERT_FALSE(out_.statusAction->isHidden());
        EXPECT_EQ(out_.statusAction->text(), "Adresse kopieren");
        QGuiApplication::clipboard()->clear();
        out_.statusAction->click();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), c.url);
        EXPECT_TRUE(out_.statusAction->isHidden()) << "done";
        EXPECT_TRUE(out_.statusField->text().startsWith(QString(c.url) + " wurde kopiert"))
            << out_.statusField->text().toStdString();
    }
    ASSERT_TRUE(EndMessage());
    EXPECT_TRUE(out_.statusField->isHidden()) << "the status line as it was";
    opens = true;
    out_.loginbutton->click();
    EXPECT_EQ(asked, QStringList{"http://198.51.100.20"});
    EXPECT_TRUE(out_.statusField->isHidden()) << "opened: nothing to say";
}

// Wake says in the status line that the packets went, and on which LAN, in
// the words the terminal prints; a box last seen on none of this
// computer's networks is said to be out of reach.
TEST_F(ControllerTest, WakeSaysWhereThePacketsWent) {
    REQUIRE_TOOLS("sysctl");
    // The controller gave up this process's capabilities: port 9 for anyone
    // in this test's private network.
    ASSERT_TRUE(testlan::Private());
    ASSERT_EQ(testsupport::RunCommand({"sysctl", "-qw", "net.ipv4.ip_unprivileged_port_start=9"}),
              0);
    boost::asio::io_context io;
    boost::asio::ip::udp::socket port9(io, {boost::asio::ip::udp::v4(), 9});
    port9.non_blocking(true);
    const int64_t now = QDateTime::currentSecsSinceEpoch();
    Remember({Box("02:00:00:00:00:77", "192.0.2.77", "sleepy", now - 60),
              Box("02:00:00:00:00:78", "203.0.113.78", "far", now - 120)});
    Tick(12);
    ASSERT_EQ(Hosts(), (QStringList{"sleepy", "far"}));
    Choose(0);
    Key(Qt::Key_Menu);
    QMenu* menu = out_.tableview->findChild<QMenu*>(QStringLiteral("rowMenu"));
    ASSERT_NE(menu, nullptr);
    QAction* wake = nullptr;
    for (QAction* a : menu->actions()) {
        if (a->text() == "A&ufwecken") wake = a;
    }
    ASSERT_NE(wake, nullptr);
    wake->trigger();
    delete menu;
    EXPECT_EQ(out_.statusField->text(),
              QString::fromUtf8("Weckruf an sleepy (02:00:00:00:00:77) über nftest0 gesendet."));
    // The packets themselves (a broadcast comes back to this computer's own
    // sockets too).
    int packets = 0;
    for (int wait = 0; wait < 200 && packets < known::kWakeCopies; ++wait) {
        char data[200];
        boost::system::error_code error;
        const size_t n = port9.receive(boost::asio::buffer(data), 0, error);
        if (error) {
            QTest::qWait(10);
            continue;
        }
        EXPECT_EQ(n, 102u);
        EXPECT_EQ(std::string(data + 6, 6), std::string("\x02\x00\x00\x00\x00\x77", 6));
        ++packets;
    }
    EXPECT_EQ(packets, known::kWakeCopies);

    Choose(1);
    controller_->wakeSelected();
    EXPECT_EQ(out_.statusField->text(),
              "far wurde zuletzt unter 203.0.113.78 gesehen, das in keinem Netzwerk dieses "
              "Computers liegt: Ein Weckruf erreicht das Gerät nicht.");
    EXPECT_TRUE(out_.statusAction->isHidden());
}

// Forget takes the row away at once and offers Undo in the status line for a
// while (its button, or Ctrl+Z): Undo puts the box back as it was, first
// sighting included, and selects it again; once the time is over, the box
// stays forgotten.
TEST_F(ControllerTest, ForgetOffersAnUndoThatPutsTheBoxBackAsItWas) {
    const int64_t now = QDateTime::currentSecsSinceEpoch();
    const known::Entry sleepy = Box("02:00:00:00:00:77", "192.0.2.77", "sleepy", now - 60);
    const known::Entry dozy = Box("02:00:00:00:00:78", "192.0.2.78", "dozy", now - 120);
    Remember({sleepy, dozy});
    Tick(12);
    ASSERT_EQ(Hosts(), (QStringList{"sleepy", "dozy"}));
    Choose(0);
    controller_->forgetSelected();
    EXPECT_EQ(Hosts(), QStringList{"dozy"}) << "the row leaves at once";
    EXPECT_EQ(Chosen(), "") << "not the box that took its place";
    EXPECT_EQ(out_.statusField->text(), "sleepy wurde vergessen.");
    ASSERT_FALSE(out_.statusAction->isHidden());
    EXPECT_EQ(out_.statusAction->text(), QString::fromUtf8("Rückgängig"));
    EXPECT_EQ(out_.statusAction->shortcut(), QKeySequence(QKeySequence::Undo));
    ASSERT_NE(MessageTimer(), nullptr);
    EXPECT_TRUE(MessageTimer()->isActive());
    EXPECT_EQ(std::chrono::milliseconds(MessageTimer()->interval()), Controller::kToldFor);

    out_.statusAction->click();
    EXPECT_EQ(Hosts(), (QStringList{"sleepy", "dozy"}));
    EXPECT_EQ(Chosen(), "sleepy") << "selected again";
    EXPECT_TRUE(out_.statusAction->isHidden());
    EXPECT_EQ(Stored(), (std::vector<known::Entry>{sleepy, dozy})) << "as they were";

    Choose(1);
    controller_->forgetSelected();
    ASSERT_TRUE(EndMessage());
    EXPECT_TRUE(out_.statusAction->isHidden()) << "no Undo after its time";
    EXPECT_EQ(Hosts(), QStringList{"sleepy"});
    EXPECT_EQ(Stored(), std::vector<known::Entry>{sleepy});
}

// Tab leaves the table for the buttons, in their order.
TEST_F(ControllerTest, TabReachesTheButtons) {
    Add(Device("198.51.100.20", "b-host"));
    Tick(12);
    Select(0);
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get(), 2000));
    out_.tableview->setFocus();
    ASSERT_TRUE(out_.tableview->hasFocus());
    Key(Qt::Key_Tab);
    EXPECT_TRUE(out_.loginbutton->hasFocus());
    QTest::keyClick(out_.loginbutton, Qt::Key_Tab);
    EXPECT_TRUE(out_.storagebutton->hasFocus());
    QTest::keyClick(out_.storagebutton, Qt::Key_Tab);
    EXPECT_TRUE(out_.refreshbutton->hasFocus());
    EXPECT_FALSE(out_.tableview->accessibleName().isEmpty());
    EXPECT_FALSE(out_.loginbutton->accessibleDescription().isEmpty());
}

// The accessibility tree Qt exports to AT-SPI (QT_ACCESSIBILITY=1): the
// table and the three buttons are there with a name and a description in the
// user's language.
TEST_F(ControllerTest, AccessibilityTreeNamesTheTableAndTheButtons) {
    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(window_.get());
    ASSERT_NE(root, nullptr);
    std::map<QString, QString> described;  // name -> description
    std::vector<QAccessibleInterface*> todo{root};
    while (!todo.empty()) {
        QAccessibleInterface* node = todo.back();
        todo.pop_back();
        const QAccessible::Role role = node->role();
        if (role == QAccessible::Table || role == QAccessible::Button) {
            described[node->text(QAccessible::Name)] = node->text(QAccessible::Description);
        }
        for (int i = 0; i < node->childCount(); ++i) {
            if (QAccessibleInterface* child = node->child(i)) todo.push_back(child);
        }
    }
    for (const char* name : {"Geräteliste", "Anmelden", "Mein Speicher", "Aktualisieren"}) {
        ASSERT_EQ(described.count(QString::fromUtf8(name)), 1u) << name;
        EXPECT_FALSE(described[QString::fromUtf8(name)].isEmpty()) << name;
    }
    EXPECT_EQ(described[QStringLiteral("Anmelden")],
              QString::fromUtf8("Öffnet die Webseite des ausgewählten Geräts im Browser."))
        << "descriptions in the user's language too";
}

// The IP column sorts by number, the others without regard to case.
TEST_F(ControllerTest, HeaderSortsAddressesByNumberAndTextWithoutCase) {
    Add(Device("198.51.100.50", "beta"));
    Add(Device("198.51.100.9", "Alpha"));
    Add(Device("198.51.100.100", "alpha2"));
    Tick();
    out_.tableview->horizontalHeader()->setSortIndicator(1, Qt::AscendingOrder);
    EXPECT_EQ(Shown(), (QStringList{"Alpha|198.51.100.9|NAS-4", "beta|198.51.100.50|NAS-4",
                                    "alpha2|198.51.100.100|NAS-4"}));
    out_.tableview->horizontalHeader()->setSortIndicator(0, Qt::AscendingOrder);
    EXPECT_EQ(Shown().first(), "Alpha|198.51.100.9|NAS-4");
    EXPECT_EQ(Shown().last(), "beta|198.51.100.50|NAS-4");
}

TEST_F(ControllerTest, HeaderClickLogsAndSorts) {
    Add(Device("198.51.100.20", "b-host"));
    Add(Device("198.51.100.10", "a-host"));
    Tick(12);

    LogCapture log;
    out_.tableview->horizontalHeader()->setSortIndicator(0, Qt::AscendingOrder);
    EXPECT_TRUE(log.has("count=11111"));
    EXPECT_EQ(Shown().first(), "a-host|198.51.100.10|NAS-4") << "the header sorts the view";
    Select(0);
    out_.loginbutton->click();
    EXPECT_EQ(urls_.urls, QStringList{"http://198.51.100.10"}) << "the sorted row opens";
}

// Starts its own controller while another program holds UDP port 67.
TEST(ControllerStatus, MethodThatCannotStartShowsAQuietStatusLine) {
    WidgetApp();
    REQUIRE_TOOLS("ip");
    ASSERT_TRUE(testlan::Up());
    boost::asio::io_context io;
    boost::asio::ip::udp::socket holder(io, {boost::asio::ip::udp::v4(), 67});
    MainWindow window;
    const Outlets out = window.outlets();
    qputenv("NASFINDER_LANG_DIR", LANG_DIR);
    qputenv("LANGUAGE", "de");
    LogCapture log;
    Controller controller(out);
    controller.awakeFromNib();
    window.show();
    EXPECT_FALSE(out.statusField->isHidden());
    controller.waitForLanguage();
    EXPECT_TRUE(out.statusField->text().startsWith(
        QStringLiteral("Einige Speichergeräte fehlen möglicherweise: Ein anderes Programm belegt "
                       "UDP-Port 67.")))
        << out.statusField->text().toStdString();
    // Said to a screen reader once, in the user's language only.
    EXPECT_EQ(controller.announcer()->notification()->accessibleName(), out.statusField->text());
    EXPECT_EQ(log.lines().filter(QStringLiteral("announce: ")),
              QStringList{QStringLiteral("announce: ") + out.statusField->text()});
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the user is never blocked";
    CDeviceSearchInterface::GetInstance()->DeviceSearchDllExit();
}

// With mDNS on and no avahi daemon within reach, the quiet status line says
// so with the remedy, and the vendor search goes on.
TEST(ControllerStatus, UnreachableAvahiShowsInTheStatusLine) {
    WidgetApp();
    REQUIRE_TOOLS("ip");
    ASSERT_TRUE(testlan::Up());
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());  // no settings: mDNS on
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    MainWindow window;
    const Outlets out = window.outlets();
    Controller controller(out);
    controller.awakeFromNib();
    window.show();
    EXPECT_FALSE(out.statusField->isHidden());
    EXPECT_TRUE(out.statusField->text().startsWith(
        QStringLiteral("DNS-SD is asked directly because the avahi daemon is not running")))
        << out.statusField->text().toStdString();
    EXPECT_TRUE(out.statusField->textInteractionFlags() & Qt::TextSelectableByMouse)
        << "the status can be selected and copied";
    controller.windowWillClose();
    qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    WidgetApp();  // the tests' own settings again
}

// A window with its controller, started as the program starts it.
struct StartedWindow {
    StartedWindow() : out(window.outlets()), controller(out) {
        controller.awakeFromNib();
        window.show();
    }
    MainWindow window;
    Outlets out;
    Controller controller;
};

// Points the settings at a fresh directory; returns the settings file's path
// (not created).
QString PrivateSettings(const QTemporaryDir& config) {
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    QDir(config.path()).mkpath(QStringLiteral("nasfinder"));
    return config.filePath(QStringLiteral("nasfinder/nasfinder.conf"));
}

// A computer without a network: the status line says so as the window
// starts, before the countdown (which runs as ever) ends; the empty list
// then says that alone, without the firewall or same-router advice that
// cannot help. Refresh once a network is there takes the sentence away.
TEST(ControllerNoNetwork, SaidAtOnceWithOnlyTheAdviceThatHelps) {
    WidgetApp();
    REQUIRE_TOOLS("ip");
    ASSERT_TRUE(testlan::Up());
    ASSERT_TRUE(testlan::Down());
    qputenv("NASFINDER_LANG_DIR", LANG_DIR);
    qputenv("LANGUAGE", "de");
    StartedWindow started;
    Controller& controller = started.controller;
    controller.mytimer()->stop();  // ticks by hand
    controller.waitForLanguage();
    const QLabel* status = started.out.statusField;
    const QString noNetwork = QString::fromUtf8(
        "Dieser Computer hat keine Netzwerkverbindung: Keine Netzwerkschnittstelle mit "
        "IPv4-Adresse ist aktiv. Verbinden Sie ihn mit dem Netzwerk und klicken Sie dann auf "
        "Aktualisieren.");
    EXPECT_FALSE(status->isHidden()) << "at once";
    EXPECT_EQ(status->text(), noNetwork);
    for (int tick = 1; tick <= Controller::kSearchTicks; ++tick) controller.getDeviceList();
    EXPECT_TRUE(started.out.countdownField->text().endsWith(" 0")) << "the countdown ran";
    controller.getDeviceList();
    auto* note = started.out.tableview->findChild<QLabel*>(QStringLiteral("emptyNote"));
    ASSERT_NE(note, nullptr);
    EXPECT_FALSE(note->isHidden());
    EXPECT_EQ(note->text(),
              QString::fromUtf8("<b>Es wurde kein Speichergerät gefunden.</b><br><br>") +
                  noNetwork.toHtmlEscaped())
        << note->text().toStdString();

    ASSERT_TRUE(testlan::Up());
    controller.onRefreash();
    EXPECT_TRUE(status->isHidden()) << status->text().toStdString();
    controller.windowWillClose();
}

// The firewall's ports in the empty list's note are those of the sources
// the settings chose, as the terminal names them for --sources: NetBIOS
// alone takes answers on no port of its own, so only the port they come
// from, in the user's language.
TEST(ControllerSources, TheEmptyListNamesThePortsOfTheSourcesChosen) {
    WidgetApp();
    REQUIRE_TOOLS("ip");
    ASSERT_TRUE(testlan::Up());
    QTemporaryDir config;
    {
        QFile f(PrivateSettings(config));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[search]\nsources=netbios\n");
    }
    qputenv("NASFINDER_LANG_DIR", LANG_DIR);
    qputenv("LANGUAGE", "de");
    StartedWindow started;
    started.controller.mytimer()->stop();
    started.controller.waitForLanguage();
    for (int tick = 0; tick <= Controller::kSearchTicks; ++tick) started.controller.getDeviceList();
    auto* note = started.out.tableview->findChild<QLabel*>(QStringLiteral("emptyNote"));
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->text().endsWith(
        "Eine Firewall auf diesem Computer muss die Antworten von den UDP-Ports 137 durchlassen, "
        "sonst gehen die Antworten der Geräte verloren."))
        << note->text().toStdString();
    started.controller.windowWillClose();
    WidgetApp();  // the tests' own settings again
}

// Size, column widths and sort come back at the next start, from the same
// settings file as the search settings (which stay as they were).
TEST(ControllerLayout, WindowRemembersItsGeometryColumnsAndSort) {
    WidgetApp();
    REQUIRE_TOOLS("ip");
    ASSERT_TRUE(testlan::Up());
    QTemporaryDir config;
    const QString path = PrivateSettings(config);
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[search]\nmdns=false\n");
    }
    {
        StartedWindow first;
        first.window.resize(700, 500);
        first.out.tableview->horizontalHeader()->resizeSection(0, 233);
        first.out.tableview->horizontalHeader()->setSortIndicator(1, Qt::DescendingOrder);
        first.controller.windowWillClose();
    }
    StartedWindow second;
    const QHeaderView* header = second.out.tableview->horizontalHeader();
    EXPECT_EQ(second.window.size(), QSize(700, 500));
    EXPECT_EQ(header->sectionSize(0), 233);
    EXPECT_EQ(header->sortIndicatorSection(), 1);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
    second.controller.windowWillClose();
    QSettings saved(path, QSettings::IniFormat);
    EXPECT_EQ(saved.value(QStringLiteral("search/mdns")).toString(), "false") << "kept";
    WidgetApp();  // the tests' own settings again
}

// A FIFO where the settings file should be: the window starts (an ordinary
// open would block it before it shows), says so with the path, and searches
// with the defaults.
TEST(ControllerStatus, SettingsFileThatCannotBeUsedIsSaidAndTheDefaultsHold) {
    WidgetApp();
    REQUIRE_TOOLS("ip");
    ASSERT_TRUE(testlan::Up());
    QTemporaryDir config;
    const QString fifo = PrivateSettings(config);
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo), 0600), 0);
    StartedWindow started;
    const QLabel* status = started.out.statusField;
    EXPECT_FALSE(status->isHidden());
    EXPECT_TRUE(status->text().contains(
        QStringLiteral("The settings file %1 cannot be used (not a regular file)").arg(fifo)))
        << status->text().toStdString();
    EXPECT_TRUE(started.controller.mytimer()->isActive()) << "the search runs";
    started.controller.windowWillClose();
    WidgetApp();  // the tests' own settings again
}

TEST(ControllerStatus, UnwritableLogShowsInTheStatusLineAndTheSearchGoesOn) {
    WidgetApp();
    REQUIRE_TOOLS("ip");
    ASSERT_TRUE(testlan::Up());
    char tmpl[] = "/tmp/windowlog-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string missing = std::string(tmpl) + "/gone";
    qputenv("NASFINDER_LOG_DIR", QByteArray::fromStdString(missing));
    MainWindow window;
    const Outlets out = window.outlets();
    Controller controller(out);
    controller.awakeFromNib();
    qunsetenv("NASFINDER_LOG_DIR");
    window.show();
    EXPECT_FALSE(out.statusField->isHidden());
    EXPECT_EQ(out.statusField->text().toStdString(),
              "Cannot write the diagnostic log in " + missing + "/: No such file or directory.");
    controller.getDeviceList();
    EXPECT_EQ(out.statusField->text().count(QStringLiteral("Cannot write")), 1) << "said once";
    CDeviceSearchInterface::GetInstance()->DeviceSearchDllExit();
    rmdir(tmpl);
}

TEST_F(ControllerTest, HostileRowsAreLoggedEscapedAndImpossibleAddressesNeverOpen) {
    LogCapture log;
    Add(Device("127.0.0.1", "loop\x1b]0;t\x07", "P\xc2\x9b"));
    Add(Device("224.0.0.1", "group"));
    Add(Device("198.51.100.30", "nas"));
    Tick(12);
    EXPECT_TRUE(log.has(QStringLiteral("device row: loop\\x1b]0;t\\x07 127.0.0.1 P\\xc2\\x9b")))
        << log.lines().join('\n').toStdString();
    EXPECT_FALSE(log.lines().join('\n').contains(QChar(0x1b)));
    for (const int row : {0, 1, 2}) {
        Select(row);
        out_.loginbutton->click();
    }
    EXPECT_EQ(urls_.urls, QStringList{"http://198.51.100.30"})
        << "loopback and multicast are never a device";
}

TEST_F(ControllerTest, StatusLineStaysHiddenWhenEveryMethodRuns) {
    EXPECT_TRUE(out_.statusField->isHidden());
}

TEST_F(ControllerTest, ClosingTheWindowStopsTheEngineAndExitsWithZero) {
    int status = -1;
    QTimer::singleShot(0, [&] { window_->close(); });
    window_->setWillClose([&] { controller_->windowWillClose(); });
    status = QApplication::exec();
    EXPECT_EQ(status, 0);
}

}  // namespace

#include "ControllerTest.moc"
