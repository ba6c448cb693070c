// The window and the memory of boxes: a remembered box that does not answer
// is listed dimmed below the others with when it was last seen, can be
// forgotten from its menu, and the View menu hides such boxes.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QBrush>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPalette>
#include <QSettings>
#include <QTableView>
#include <QTemporaryDir>

#include "WidgetTestSupport.h"
#include "known/Store.h"
#include "searchlib/DeviceSearchInterface.h"
#include "src/Controller.h"
#include "src/MainWindow.h"
#include "src/SettingsFile.h"
#include "src/WindowTheme.h"

namespace {

// A right click is sent to the centre of row 0's first cell, and the entries of the menu named
// "rowMenu" are collected. The list is empty if no such menu appeared. The menu is deleted
// afterwards so a later call cannot find a stale one.
QStringList MenuItems(QTableView* table) {
    QContextMenuEvent right(QContextMenuEvent::Mouse,
                            table->visualRect(table->model()->index(0, 0)).center(), QPoint());
    QApplication::sendEvent(table->viewport(), &right);
    QMenu* menu = table->findChild<QMenu*>(QStringLiteral("rowMenu"));
    QStringList items;
    if (menu == nullptr) return items;
    for (QAction* a : menu->actions()) items << a->text();
    delete menu;
    return items;
}

TEST(ControllerRemembered, AbsentBoxGreyedWithItsMenuAndTheViewToggle) {
    WidgetApp();
    qputenv("NASFINDER_LANG_DIR", LANG_DIR);
    qputenv("LANGUAGE", "de");
    // The state directory is set before known::DefaultDirectory() is read and before the
    // controller starts.
    QTemporaryDir state;
    qputenv("XDG_STATE_HOME", state.path().toUtf8());
    known::Store store(known::DefaultDirectory());
    known::Entry box;
    box.mac = "02:00:00:00:00:77";
    box.ip = "198.51.100.77";
    box.name = "sleepy";
    box.product = "NAS-9";
    box.sources = {"vendor"};
    box.firstSeen = box.lastSeen = 1797170709;
    std::vector<known::Problem> problems;
    // The box is merged into whatever the store holds. The ASSERT stops the test if the write
    // fails.
    ASSERT_TRUE(store.Update(
        [&](std::vector<known::Entry> list) { return known::Merge(std::move(list), {box}); },
        problems));

    MainWindow window;
    const Outlets out = window.outlets();
    Controller controller(out);
    // The timer is stopped so no tick changes the rows during the test. waitForLanguage comes
    // before the German texts checked below.
    controller.awakeFromNib();
    controller.mytimer()->stop();
    controller.waitForLanguage();
    window.show();
    controller.getDeviceList();

    // The only row must be the stored box, listed as absent.
    ASSERT_EQ(controller.arrayController()->rows().size(), 1);
    const DeviceRow row = controller.arrayController()->rows()[0];
    EXPECT_TRUE(row.Absent);
    EXPECT_EQ(row.HomeHost, "sleepy");
    EXPECT_EQ(row.Mac, "02:00:00:00:00:77");
    // Only the prefix is checked: product, a middle dot and the German "last seen", followed by
    // the time.
    EXPECT_TRUE(row.DeviceType.startsWith(QString::fromUtf8("NAS-9 \u00b7 zuletzt gesehen ")))
        << row.DeviceType.toStdString();
    EXPECT_EQ(controller.arrayController()
                  ->data(controller.arrayController()->index(0, 0), Qt::ForegroundRole)
                  .value<QColor>(),
              theme::DimmedText(theme::WindowPalette(QGuiApplication::palette())))
        << "dimmed, readable (WindowLookTest)";
    EXPECT_EQ(controller.showAbsentAction()->text(),
              QString::fromUtf8("&Nicht gefundene Ger\u00e4te anzeigen"));
    EXPECT_TRUE(controller.showAbsentAction()->isChecked()) << "on by default";

    out.tableview->selectRow(0);
    // The last two entries, Wake and Forget, appear because the selected row is a remembered box.
    EXPECT_EQ(
        MenuItems(out.tableview),
        (QStringList{QString::fromUtf8("&Seite öffnen"), QString::fromUtf8("&Freigabe öffnen"),
                     "A&dresse kopieren", "&Alle Felder kopieren", QString::fromUtf8("D&etails…"),
                     "A&ufwecken", "&Vergessen"}));

    // The toggle hides the box and is remembered in the settings.
    controller.showAbsentAction()->setChecked(false);
    // Unchecking drops the absent row at once and writes false, which a freshly opened
    // SettingsFile reads back.
    EXPECT_EQ(controller.arrayController()->rows().size(), 0);
    EXPECT_EQ(SettingsFile().value(QStringLiteral("window/show_absent")).toBool(), false);
    controller.showAbsentAction()->setChecked(true);
    // ASSERT, because the forget step below needs the row back.
    ASSERT_EQ(controller.arrayController()->rows().size(), 1);
    EXPECT_EQ(SettingsFile().value(QStringLiteral("window/show_absent")).toBool(), true);

    out.tableview->selectRow(0);
    controller.forgetSelected();
    EXPECT_EQ(controller.arrayController()->rows().size(), 0);
    // Loading the same store again must give no entries and report no problems.
    EXPECT_TRUE(store.Load(problems).empty()) << "forgotten in the state file too";
    EXPECT_TRUE(problems.empty());
    CDeviceSearchInterface::GetInstance()->DeviceSearchDllExit();
}

}  // namespace
