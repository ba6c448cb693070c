// The table's content: rows of three texts built from found boxes, with
// settable header titles and fonts. Plays the part of the array controller:
// the controller adds and removes rows; a sort proxy in front of it orders
// them when the user clicks a header.
#pragma once

#include <QAbstractTableModel>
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
    // A remembered box that did not answer (shown greyed, below the others),
    // and the MAC address it is remembered by ("" when none is known).
    bool Absent = false;
    QString Mac;

    static DeviceRow FromRow(const finder::Row& row);
    bool operator==(const DeviceRow& o) const {
        return HomeHost == o.HomeHost && IP == o.IP && DeviceType == o.DeviceType &&
               Absent == o.Absent && Mac == o.Mac;
    }
};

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

    void addObjects(const QVector<DeviceRow>& rows);
    void removeAllObjects();
    const QVector<DeviceRow>& rows() const { return rows_; }

private:
    QVector<DeviceRow> rows_;
    QString titles_[ColumnCount];
    std::optional<QFont> fonts_[ColumnCount];
};
