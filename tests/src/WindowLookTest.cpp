// What every language's menu offers the keyboard, and the window's colours
// on a light and on a dark desktop.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QPushButton>
#include <QSet>
#include <QStyle>
#include <QStyleFactory>
#include <QTableView>

#include "WidgetTestSupport.h"
#include "src/MainWindow.h"
#include "src/WindowTheme.h"
#include "src/language/ParseOperation.h"

namespace {

// Every language file: each entry of the row menu has one access key, and
// no two entries share one.
TEST(WindowLanguages, EveryMenuEntryHasItsOwnAccessKeyInEveryLanguage) {
    const QStringList files = QDir(LANG_DIR).entryList({QStringLiteral("XML_*.xml")});
    ASSERT_EQ(files.size(), 10) << "the ten languages";
    for (const QString& name : files) {
        QFile file(QDir(LANG_DIR).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        ParseOperation parse(file.readAll());
        parse.main();
        QSet<QChar> keys;
        for (const char* key : {"Menu Open Page", "Menu Open Share", "Menu Copy Address",
                                "Menu Copy All", "Menu Wake", "Menu Forget"}) {
            const std::optional<FontNode> entry = parse.entry(QString::fromLatin1(key));
            ASSERT_TRUE(entry.has_value()) << name.toStdString() << " " << key;
            const QString text = entry->String;
            const qsizetype at = text.indexOf(QLatin1Char('&'));
            ASSERT_GE(at, 0) << name.toStdString() << " " << key;
            ASSERT_LT(at + 1, text.size());
            EXPECT_EQ(text.indexOf(QLatin1Char('&'), at + 1), -1) << "one key: " << key;
            EXPECT_TRUE(text[at + 1].isLetterOrNumber()) << name.toStdString() << " " << key;
            const QChar accessKey = text[at + 1].toLower();
            EXPECT_FALSE(keys.contains(accessKey))
                << name.toStdString() << ": " << key << " repeats &"
                << QString(accessKey).toStdString();
            keys.insert(accessKey);
        }
    }
}

// A desktop palette as a dark theme gives it (Adwaita dark's colours).
QPalette DarkDesktop() {
    QPalette p;
    p.setColor(QPalette::Window, QColor("#353535"));
    p.setColor(QPalette::WindowText, QColor("#eeeeec"));
    p.setColor(QPalette::Base, QColor("#2d2d2d"));
    p.setColor(QPalette::AlternateBase, QColor("#3a3a3a"));
    p.setColor(QPalette::Text, QColor("#eeeeec"));
    p.setColor(QPalette::Button, QColor("#454545"));
    p.setColor(QPalette::ButtonText, QColor("#eeeeec"));
    p.setColor(QPalette::Highlight, QColor("#15539e"));
    p.setColor(QPalette::HighlightedText, QColor("#ffffff"));
    return p;
}

// The pairs of text and background the window draws with its palette.
void ExpectReadable(const QPalette& p, const char* what) {
    const struct {
        QPalette::ColorRole text, background;
    } pairs[] = {
        {QPalette::WindowText, QPalette::Window},         {QPalette::Text, QPalette::Base},
        {QPalette::Text, QPalette::AlternateBase},        {QPalette::ButtonText, QPalette::Button},
        {QPalette::HighlightedText, QPalette::Highlight},
    };
    for (const auto& pair : pairs) {
        const double ratio = theme::ContrastRatio(p.color(pair.text), p.color(pair.background));
        EXPECT_GE(ratio, theme::kMinContrast)
            << what << ": role " << pair.text << " on " << pair.background << " is " << ratio;
    }
}

TEST(WindowTheme, ContrastRatioFollowsTheWcagFormula) {
    EXPECT_NEAR(theme::ContrastRatio(Qt::black, Qt::white), 21.0, 1e-9);
    EXPECT_NEAR(theme::ContrastRatio(Qt::white, Qt::white), 1.0, 1e-9);
    EXPECT_NEAR(theme::ContrastRatio(QColor("#767676"), Qt::white), 4.54, 0.01);
}

// A light desktop gets the blue window with white text on it, a dark one
// keeps its own palette; text stays readable either way.
TEST(WindowTheme, LightDesktopGetsTheBlueWindowAndADarkOneKeepsItsPalette) {
    WidgetApp();
    const QPalette light = QStyleFactory::create(QStringLiteral("Fusion"))->standardPalette();
    ASSERT_FALSE(theme::IsDark(light));
    const QPalette blue = theme::WindowPalette(light);
    EXPECT_EQ(blue.color(QPalette::Window), QColor::fromRgbF(0.33f, 0.41f, 0.54f));
    ExpectReadable(blue, "light desktop");

    const QPalette dark = DarkDesktop();
    ASSERT_TRUE(theme::IsDark(dark));
    const QPalette kept = theme::WindowPalette(dark);
    EXPECT_EQ(kept.color(QPalette::Window), dark.color(QPalette::Window)) << "no blue";
    EXPECT_EQ(kept.color(QPalette::WindowText), dark.color(QPalette::WindowText));
    ExpectReadable(kept, "dark desktop");
}

// The light buttons on the blue window: their text is readable in every
// state but the disabled one (which WCAG leaves out); on a dark desktop the
// buttons keep the palette's colours and only the focus mark is added.
TEST(WindowTheme, ButtonsAreReadableAndFollowADarkDesktop) {
    WidgetApp();
    for (const char* background : {"#f4f4f4", "#ffffff", "#d9d9d9"}) {
        EXPECT_GE(theme::ContrastRatio(QColor("#1a1a1a"), QColor(background)), theme::kMinContrast)
            << background;
    }
    const QString light = theme::ButtonStyle(QStyleFactory::create("Fusion")->standardPalette());
    EXPECT_TRUE(light.contains("#f4f4f4"));
    const QString dark = theme::ButtonStyle(DarkDesktop());
    EXPECT_FALSE(dark.contains("background")) << dark.toStdString();
    EXPECT_TRUE(dark.contains("QPushButton:focus")) << "the focus stays visible";

    const QPalette before = QApplication::palette();
    QApplication::setPalette(DarkDesktop());
    MainWindow window;
    for (QPushButton* button : window.findChildren<QPushButton*>())
        EXPECT_EQ(button->styleSheet(), dark) << button->objectName().toStdString();
    const QHeaderView* header = window.findChild<QTableView*>()->horizontalHeader();
    EXPECT_TRUE(header->styleSheet().contains("color: #ffffff")) << "the headings are not dimmed";
    // Drawn at half opacity (Adwaita-Dark) on the base colour, still readable.
    const QColor base = DarkDesktop().color(QPalette::Base);
    const QColor half((255 + base.red()) / 2, (255 + base.green()) / 2, (255 + base.blue()) / 2);
    EXPECT_GE(theme::ContrastRatio(half, base), theme::kMinContrast);
    EXPECT_EQ(theme::HeaderStyle(QStyleFactory::create("Fusion")->standardPalette()), "");
    QApplication::setPalette(before);
}

}  // namespace
