/*
 * Puts a parsed language file's captions and fonts onto the window. RefreshCaptions first warns,
 * in English, when the file holds 4 entries or fewer. It then walks the table's columns, setting
 * the header text and font of the first three. Last, it fills the three buttons and the heading
 * label through ApplyEntry, which gets each control's font from FontFromEntry.
 */
#include "CaptionRefresh.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QStyledItemDelegate>
#include <QTableView>

#include "src/language/ParseOperation.h"

namespace {

// A column that no means can edit.
class ReadOnlyDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // With no editor returned, no cell of the column can be edited, whatever triggers the view
    // allows.
    QWidget* createEditor(QWidget*, const QStyleOptionViewItem&,
                          const QModelIndex&) const override {
        return nullptr;
    }
};

// The platform alert: message, informative text, one "OK" button; shown
// without blocking.
void ShowAlert(QWidget* parent, const QString& message, const QString& informative) {
    // The message serves as both the window title and the main text.
    auto* box = new QMessageBox(QMessageBox::NoIcon, message, message, QMessageBox::Ok, parent);
    box->setInformativeText(informative);
    // Paired with open(): the box frees itself once dismissed, so the caller keeps no pointer.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("languageAlert"));
    box->open();
}

// The captions a language file gives the window.
constexpr const char* kCaptionKeys[] = {"List1",   "List2",      "List3",       "Log In",
                                        "Refresh", "My storage", "Device List", "Search Time"};

// `setText` lets buttons and labels share one path. A null String keeps the control's text. The
// font is still applied whenever the entry exists.
template <class Control, class Setter>
void ApplyEntry(const ParseOperation& entries, const char* name, Control* control, Setter setText) {
    const std::optional<FontNode> node = entries.entry(QString::fromUtf8(name));
    if (!node || control == nullptr) return;
    if (!node->String.isNull()) setText(control, node->String);
    control->setFont(FontFromEntry(*node, control->font()));
}

}  // namespace

// Starts from `base` so that unset parts are kept. An entry with no Font and a size of 12.5 keeps
// the family and becomes 12.5 points. A size of 0 or below keeps the base size.
QFont FontFromEntry(const FontNode& node, const QFont& base) {
    QFont font = base;
    if (!node.Font.isEmpty()) font.setFamily(node.Font);
    const double size = node.PointSize();
    if (size > 0) font.setPointSizeF(size);  // 0: the default size
    return font;
}

void RefreshCaptions(const ParseOperation& entries, const CaptionTargets& t) {
    // A file this short cannot be a real translation: say so at once, in
    // English (the file's own words are what is missing), and go on.
    if (entries.entryCount() <= 4) {
        QStringList english;
        for (const char* name : kCaptionKeys) {
            const std::optional<FontNode> node = entries.entry(QString::fromUtf8(name));
            // A caption is listed when its entry is missing or its String is empty.
            if (!node || node->String.isEmpty()) english << QString::fromUtf8(name);
        }
        ShowAlert(t.window, QStringLiteral("The language file is incomplete"),
                  QStringLiteral("It holds %1 entries. These captions stay in English: %2.")
                      .arg(entries.entryCount())
                      .arg(english.isEmpty() ? QStringLiteral("none")
                                             : english.join(QStringLiteral(", "))));
    }

    // With no model, `columns` is 0, so the loop never touches `model`.
    QAbstractItemModel* model = t.tableview->model();
    const int columns = model != nullptr ? model->columnCount() : 0;
    static const char* const headers[] = {"List1", "List2", "List3"};
    for (int c = 0; c < columns; ++c) {
        // Each column gets its own delegate, parented to the table view.
        t.tableview->setItemDelegateForColumn(c, new ReadOnlyDelegate(t.tableview));
        // Columns past the third are only made read-only; just List1 to List3 name headers.
        if (c >= 3) continue;
        const std::optional<FontNode> node = entries.entry(QString::fromUtf8(headers[c]));
        if (!node) continue;
        if (!node->String.isNull()) model->setHeaderData(c, Qt::Horizontal, node->String);
        // The header's own font is the base, so an entry without Font or size leaves that part as
        // the header draws it.
        const QFont base = t.tableview->horizontalHeader()->font();
        model->setHeaderData(c, Qt::Horizontal, FontFromEntry(*node, base), Qt::FontRole);
    }
    const auto setTitle = [](QAbstractButton* b, const QString& s) { b->setText(s); };
    ApplyEntry(entries, "Log In", t.loginbutton, setTitle);
    ApplyEntry(entries, "Refresh", t.refreshbutton, setTitle);
    ApplyEntry(entries, "My storage", t.storagebutton, setTitle);
    ApplyEntry(entries, "Device List", t.deviceListField,
               [](QLabel* l, const QString& s) { l->setText(s); });
}
