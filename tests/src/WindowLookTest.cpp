// What every language's menu offers the keyboard, and the window's colours
// on a light and on a dark desktop: every text readable on what it is drawn
// on, the rows of boxes that are not there too.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QStyle>
#include <QStyleFactory>
#include <QTableView>

#include "WidgetTestSupport.h"
#include "src/Controller.h"
#include "src/DetailsDialog.h"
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
                                "Menu Copy All", "Menu Details", "Menu Wake", "Menu Forget"}) {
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

// The colours a label is drawn with: its text colour on the colour of what
// shows behind it (the window, or the table's base for the note on the
// empty table).
double LabelContrast(const QLabel* label) {
    const QPalette& p = label->palette();
    return theme::ContrastRatio(p.color(label->foregroundRole()), p.color(label->backgroundRole()));
}

// Every text of the window on a desktop palette, as the application sets it
// up (the delegate's theme::WindowPalette): the rows of a box that is here, of
// a remembered box that did not answer and of a box that left, on the base
// and the alternate base, selected (active and inactive window), and every
// label; then the Details dialog's labels, its warning too.
void ExpectEveryTextReadable(const QPalette& desktop, const char* what) {
    SCOPED_TRACE(what);
    const QPalette before = QApplication::palette();
    QApplication::setPalette(desktop);
    {
        MainWindow window;
        window.setPalette(theme::WindowPalette(window.palette()));
        const Outlets out = window.outlets();
        Controller controller(out);
        DeviceRow here;
        here.HomeHost = "here";
        here.IP = "198.51.100.10";
        DeviceRow absent = here;
        absent.HomeHost = "absent";
        absent.IP = "198.51.100.11";
        absent.Absent = true;
        DeviceRow gone = here;
        gone.HomeHost = "gone";
        gone.IP = "198.51.100.12";
        gone.Gone = "gone";
        DeviceTableModel* model = controller.arrayController();
        model->setRows({here, absent, gone});
        const QPalette table = out.tableview->viewport()->palette();
        for (int r = 0; r < model->rowCount(); ++r) {
            const QString host = model->rows()[r].HomeHost;
            const QVariant given = model->index(r, 0).data(Qt::ForegroundRole);
            const QColor text =
                given.isValid() ? given.value<QColor>() : table.color(QPalette::Text);
            for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
                for (const QPalette::ColorRole back : {QPalette::Base, QPalette::AlternateBase}) {
                    const double ratio = theme::ContrastRatio(text, table.color(group, back));
                    EXPECT_GE(ratio, theme::kMinContrast)
                        << host.toStdString() << " " << text.name().toStdString() << " on "
                        << table.color(group, back).name().toStdString();
                }
                // Selected, the style draws every row in the highlight's text colour.
                EXPECT_GE(theme::ContrastRatio(table.color(group, QPalette::HighlightedText),
                                               table.color(group, QPalette::Highlight)),
                          theme::kMinContrast)
                    << "selected " << host.toStdString();
            }
            const bool there = host == "here";
            EXPECT_EQ(given.isValid(), !there) << host.toStdString();
            EXPECT_EQ(model->index(r, 0).data(Qt::FontRole).value<QFont>().italic(), !there)
                << host.toStdString() << ": told apart by its slant too";
            if (!there) {
                // Still dimmer than the others: the look keeps telling them apart.
                EXPECT_LT(
                    theme::ContrastRatio(text, table.color(QPalette::Base)),
                    theme::ContrastRatio(table.color(QPalette::Text), table.color(QPalette::Base)) -
                        1.0);
            }
        }
        out.countdownField->setText("Suche 3");
        out.statusField->setText("Ein Problem");
        window.show();
        controller.arrayController()->removeAllObjects();
        const QList<QLabel*> labels = window.findChildren<QLabel*>();
        EXPECT_GE(labels.size(), 4) << "heading, countdown, status, the empty table's note";
        for (const QLabel* label : labels) {
            EXPECT_GE(LabelContrast(label), theme::kMinContrast)
                << label->objectName().toStdString();
        }
    }
    DetailsDialog dialog(
        "198.51.100.30", "filer", [](const char*, const QString& english) { return english; },
        [](const QUrl&) {}, nullptr);
    finder::FileOffer offer;
    offer.known = offer.probed = offer.smb1 = true;
    offer.dialect = "SMB3_11";
    dialog.showOffer(offer, true);
    const QLabel* warning = dialog.findChild<QLabel*>(QStringLiteral("detailsWarning"));
    ASSERT_NE(warning, nullptr);
    EXPECT_FALSE(warning->isHidden());
    for (const QLabel* label : dialog.findChildren<QLabel*>()) {
        EXPECT_GE(LabelContrast(label), theme::kMinContrast)
            << "dialog: " << label->objectName().toStdString();
    }
    EXPECT_GT(warning->palette().color(QPalette::WindowText).red(),
              warning->palette().color(QPalette::WindowText).green() + 60)
        << "the warning stays red";
    QApplication::setPalette(before);
}

TEST(WindowTheme, EveryTextAndEveryRowIsReadableOnALightAndADarkDesktop) {
    WidgetApp();
    ExpectEveryTextReadable(QStyleFactory::create(QStringLiteral("Fusion"))->standardPalette(),
                            "light desktop");
    ExpectEveryTextReadable(DarkDesktop(), "dark desktop");
}

}  // namespace
