// The window's menus from the keyboard: in every language each menu of the
// menu bar and each entry of a menu has an access key, none shared within
// the bar or within a menu; F10 opens the first menu; the Device menu offers
// a row's actions by the rules of the row's own menu.
#include <gtest/gtest.h>

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QSet>
#include <QTableView>
#include <QTest>

#include "WidgetTestSupport.h"
#include "searchlib/DeviceSearchInterface.h"
#include "src/Controller.h"
#include "src/MainWindow.h"

namespace {

// The access key Qt gives `text` ("&Datei" → Alt+D); empty without one.
QKeySequence AccessKey(const QString& text) {
    return QKeySequence::mnemonic(text);
}

// A window with its controller in language `language` (LANGUAGE), the
// language file read, the tick stopped.
struct Window {
    explicit Window(const char* language) {
        qputenv("NASFINDER_LANG_DIR", LANG_DIR);
        qputenv("LANGUAGE", language);
        controller.awakeFromNib();
        controller.mytimer()->stop();
        controller.waitForLanguage();
    }
    ~Window() { CDeviceSearchInterface::GetInstance()->DeviceSearchDllExit(); }
    QMenuBar* bar() const { return window.findChild<QMenuBar*>(); }

    MainWindow window;
    Controller controller{window.outlets()};
};

// Every entry counts, also one hidden for the selected row now (Wake and
// Forget show only for a remembered box): its key must not collide when it
// shows.
TEST(MenuBar, EveryMenuAndEntryHasItsOwnAccessKeyInEveryLanguage) {
    WidgetApp();
    for (const char* language :
         {"en", "de", "es", "fr", "it", "nl", "pt", "ko", "zh_CN", "zh_TW"}) {
        SCOPED_TRACE(language);
        Window w(language);
        QMenuBar* bar = w.bar();
        ASSERT_NE(bar, nullptr);
        ASSERT_GE(bar->actions().size(), 2) << "Device and View";
        QSet<QString> menuKeys;
        for (QAction* title : bar->actions()) {
            const QString name = title->text();
            const QKeySequence key = AccessKey(name);
            ASSERT_FALSE(key.isEmpty()) << "menu without an access key: " << name.toStdString();
            EXPECT_FALSE(menuKeys.contains(key.toString()))
                << name.toStdString() << " repeats " << key.toString().toStdString();
            menuKeys.insert(key.toString());
            ASSERT_NE(title->menu(), nullptr);
            QSet<QString> entryKeys;
            for (QAction* entry : title->menu()->actions()) {
                if (entry->isSeparator()) continue;
                const QKeySequence entryKey = AccessKey(entry->text());
                EXPECT_FALSE(entryKey.isEmpty())
                    << name.toStdString() << " > " << entry->text().toStdString();
                EXPECT_FALSE(entryKeys.contains(entryKey.toString()))
                    << name.toStdString() << " > " << entry->text().toStdString() << " repeats "
                    << entryKey.toString().toStdString();
                entryKeys.insert(entryKey.toString());
            }
        }
    }
}

// F10 opens the first menu wherever the focus is in the window, and the
// keyboard goes on inside it; Alt and a menu's key open that menu.
TEST(MenuBar, F10OpensTheFirstMenuAndAltOpensAMenuByItsKey) {
    WidgetApp();
    Window w("de");
    w.window.show();
    w.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w.window));
    QMenuBar* bar = w.bar();
    ASSERT_NE(bar, nullptr);
    QTableView* table = w.window.outlets().tableview;
    table->setFocus();
    QAction* first = bar->actions().first();
    EXPECT_EQ(first->text(), QString::fromUtf8("&Gerät"));
    QTest::keyClick(table, Qt::Key_F10);
    EXPECT_EQ(bar->activeAction(), first);
    EXPECT_TRUE(QTest::qWaitFor([&] { return first->menu()->isVisible(); }, 2000))
        << "the Device menu is open";
    first->menu()->close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !first->menu()->isVisible(); }, 2000));

    QAction* view = bar->actions().last();
    EXPECT_EQ(view->text(), "&Ansicht");
    QTest::keyClick(table, Qt::Key_A, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->menu()->isVisible(); }, 2000))
        << "Alt+A opens View";
    view->menu()->close();
}

}  // namespace
