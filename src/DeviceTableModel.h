// The table's content: rows of three texts built from found boxes, with
// settable header titles and fonts. A row whose box is not there now is drawn
// in the desktop palette's dimmed text colour, which keeps a readable
// contrast (theme::DimmedText), and in italics. Plays the part of the array
// controller: the controller sets the rows, which change box by box
// (setRows), so that a selection stays with its box; a sort proxy in front
// of it orders them when the user clicks a header.
#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QFont>
#include <QString>
#include <QVector>
#include <optional>

#include "finder/Row.h"

// One row: the "HomeHost", "IP" and "DeviceType" values of a found box (a
// vendor's device: its record's host, ip and product).
struct DeviceRow {
    QString HomeHost;
    QString IP;
    QString DeviceType;
    // Shown over every cell of the row: the whole texts, what found the box
    // and the page it opens ("" shows the cell's own text).
    QString ToolTip;
    // What "Log In" and "My storage" open: the page the box names (a
    // vendor's device: http://IP) and its file share; "" where none is known.
    QString Page;
    QString Share;
    // "" while the box is there; once it has left, the word the table shows
    // after its host ("gone"), the row dimmed (theme::DimmedText, in
    // italics).
    QString Gone;
    // A remembered box that did not answer (shown dimmed, below the others),
    // and the MAC address it is remembered by ("" when none is known).
    bool Absent = false;
    QString Mac;

    static DeviceRow FromRow(const finder::Row& row);
    // Which box the row is, unique within a table: a found box by its
    // address (one row an address), a remembered one that did not answer by
    // its MAC.
    QString Key() const;
    bool operator==(const DeviceRow& o) const {
        return HomeHost == o.HomeHost && IP == o.IP && DeviceType == o.DeviceType &&
               ToolTip == o.ToolTip && Page == o.Page && Share == o.Share && Gone == o.Gone &&
               Absent == o.Absent && Mac == o.Mac;
    }
    bool operator!=(const DeviceRow& o) const { return !(*this == o); }
};

// Whether two rows are the same box, as the selection follows it: a
// remembered box that did not answer by its MAC alone (its address may be
// another box's now); two found boxes by address, unless each carries a MAC
// and they differ (another box took the address).
bool SameBox(const DeviceRow& a, const DeviceRow& b);

// Whether a found box's page (Row::url) is one that is known to be there, and
// whether its share (Row::share) is.
bool PageKnown(const finder::Row& row);
bool ShareKnown(const finder::Row& row);

class DeviceTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { HomeHostColumn, IPColumn, DeviceTypeColumn, ColumnCount };
    // What a header click sorts by: the IP column by its numeric value
    // (198.51.100.9 before 198.51.100.50), the others by case-folded text.
    static constexpr int SortRole = Qt::UserRole;

    explicit DeviceTableModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value,
                       int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    void removeAllObjects();
    // The rows become `rows` (keys unique, DeviceRow::Key): a row of a box
    // shown now stays that box's row, changed in place and moved where
    // `rows` has it; rows of boxes no longer listed are removed, new ones
    // inserted where they stand. A selection, the current row and
    // persistent indexes stay with their box, never with a position.
    void setRows(const QVector<DeviceRow>& rows);
    const QVector<DeviceRow>& rows() const { return rows_; }

private:
    QVector<DeviceRow> rows_;
    QString titles_[ColumnCount];
    std::optional<QFont> fonts_[ColumnCount];
    QColor dimmed_;  // the text of a row whose box is not there
};
