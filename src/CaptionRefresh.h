// Applies a language file's entries to the window's controls. Runs on the UI
// thread.
#pragma once

#include <QFont>
#include <optional>

class QAbstractButton;
class QLabel;
class QTableView;
class QWidget;
class ParseOperation;
class FontNode;

struct CaptionTargets {
    QTableView* tableview;
    QAbstractButton* loginbutton;
    QAbstractButton* refreshbutton;
    QAbstractButton* storagebutton;
    QLabel* deviceListField;
    QWidget* window;  // parent of the alert; may be null
};

// With 4 entries or fewer, first shows a non-modal alert with one OK button
// that says, in English, that the file is incomplete and which captions stay
// in English; then
// makes every column read-only, sets the first three column headers from
// "List1".."List3", the buttons from "Log In", "Refresh", "My storage" and the
// heading from "Device List", each with its font. A missing entry or a missing
// String keeps the layout's caption; a missing Font or size keeps that part
// of the control's font.
void RefreshCaptions(const ParseOperation& entries, const CaptionTargets& targets);

// The font for an entry, starting from `base`.
QFont FontFromEntry(const FontNode& node, const QFont& base);
