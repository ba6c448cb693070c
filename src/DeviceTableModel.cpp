#include "DeviceTableModel.h"

#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QHash>
#include <QPalette>
#include <algorithm>
#include <string>

#include "WindowTheme.h"
#include "netcommon/DeviceAddress.h"

namespace {

// Text as the box sent it: Qt decodes it as UTF-8, replacing invalid bytes.
QString Text(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

// Every other maker's row carries http://IP when no source named a page: only
// a page a box named, or a vendor's, is known to be there.
bool PageKnown(const finder::Row& row) {
    if (row.url.empty()) return false;
    return row.vendorRow || row.url != "http://" + row.ip;
}

// A vendor's device serves its share; another box where a source lists it as
// a file server (a file service announced, a computer, an old file server
// answering by name), not a media server or a router.
bool ShareKnown(const finder::Row& row) {
    if (row.share.empty()) return false;
    return row.vendorRow || row.kind == "file server";
}

DeviceRow DeviceRow::FromRow(const finder::Row& row) {
    DeviceRow out;
    out.HomeHost = Text(row.host);
    out.IP = Text(row.ip);
    out.DeviceType = Text(row.product);
    if (PageKnown(row)) out.Page = Text(row.url);
    if (ShareKnown(row)) out.Share = Text(row.share);
    out.Absent = !row.present;
    out.Mac = Text(row.mac);
    return out;
}

QString DeviceRow::Key() const {
    return Absent ? QStringLiteral("mac ") + Mac : QStringLiteral("ip ") + IP;
}

bool SameBox(const DeviceRow& a, const DeviceRow& b) {
    if (a.Absent || b.Absent) return !a.Mac.isEmpty() && a.Mac == b.Mac;
    return a.IP == b.IP && (a.Mac.isEmpty() || b.Mac.isEmpty() || a.Mac == b.Mac);
}

DeviceTableModel::DeviceTableModel(QObject* parent)
    : QAbstractTableModel(parent),
      titles_{QStringLiteral("Host"), QStringLiteral("IP"), QStringLiteral("Type")},
      dimmed_(theme::DimmedText(theme::WindowPalette(QGuiApplication::palette()))) {}

int DeviceTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int DeviceTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant DeviceTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows_.size()) return {};
    const DeviceRow& row = rows_[index.row()];
    if (role == SortRole) {
        if (index.column() == IPColumn) {
            uint32_t value = 0;
            const QByteArray text = row.IP.toLatin1();
            if (!ParseDottedIPv4(std::string_view(text.constData(), text.size()), value)) value = 0;
            return QVariant(static_cast<qulonglong>(value));
        }
        return data(index, Qt::DisplayRole).toString().toCaseFolded();
    }
    if (role == Qt::ToolTipRole && !row.ToolTip.isEmpty()) return row.ToolTip;
    const bool notHere = !row.Gone.isEmpty() || row.Absent;
    if (role == Qt::ForegroundRole && notHere) return dimmed_;
    if (role == Qt::FontRole && notHere) {
        // Told apart by its slant as much as by its colour, which must stay
        // readable.
        QFont font;
        font.setItalic(true);
        return font;
    }
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
    switch (index.column()) {
        case HomeHostColumn:
            return row.Gone.isEmpty() || role != Qt::DisplayRole
                       ? row.HomeHost
                       : QStringLiteral("%1 (%2)").arg(row.HomeHost, row.Gone);
        case IPColumn:
            return row.IP;
        case DeviceTypeColumn:
            return row.DeviceType;
        default:
            return {};
    }
}

QVariant DeviceTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    if (role == Qt::DisplayRole) return titles_[section];
    if (role == Qt::FontRole && fonts_[section]) return *fonts_[section];
    return {};
}

bool DeviceTableModel::setHeaderData(int section, Qt::Orientation orientation,
                                     const QVariant& value, int role) {
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount) return false;
    if (role == Qt::DisplayRole || role == Qt::EditRole) {
        titles_[section] = value.toString();
    } else if (role == Qt::FontRole) {
        fonts_[section] = value.value<QFont>();
    } else {
        return false;
    }
    emit headerDataChanged(orientation, section, section);
    return true;
}

Qt::ItemFlags DeviceTableModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
}

void DeviceTableModel::removeAllObjects() {
    if (rows_.isEmpty()) return;
    beginResetModel();
    rows_.clear();
    endResetModel();
}

// In four steps, each with the signals that keep persistent indexes on
// their rows: the rows of boxes no longer listed go, the remaining ones take
// the order `rows` gives them (one layout change), the new ones come in
// where they stand, and rows whose content changed say so.
void DeviceTableModel::setRows(const QVector<DeviceRow>& rows) {
    QHash<QString, int> wanted;  // key -> its place in `rows`
    for (int i = 0; i < rows.size(); ++i) wanted.insert(rows[i].Key(), i);
    for (int end = static_cast<int>(rows_.size()); end > 0;) {
        if (wanted.contains(rows_[end - 1].Key())) {
            --end;
            continue;
        }
        int first = end - 1;
        while (first > 0 && !wanted.contains(rows_[first - 1].Key())) --first;
        beginRemoveRows(QModelIndex(), first, end - 1);
        rows_.remove(first, end - first);
        endRemoveRows();
        end = first;
    }
    // The rows that stay, in the order `rows` has them.
    QVector<int> order(rows_.size());
    for (int i = 0; i < rows_.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return wanted.value(rows_[a].Key()) < wanted.value(rows_[b].Key());
    });
    if (!std::is_sorted(order.begin(), order.end())) {
        emit layoutAboutToBeChanged();
        QVector<int> newRow(order.size());
        QVector<DeviceRow> moved;
        moved.reserve(rows_.size());
        for (int i = 0; i < order.size(); ++i) {
            newRow[order[i]] = i;
            moved.push_back(rows_[order[i]]);
        }
        rows_ = std::move(moved);
        const QModelIndexList from = persistentIndexList();
        QModelIndexList to;
        for (const QModelIndex& p : from) to << index(newRow[p.row()], p.column());
        changePersistentIndexList(from, to);
        emit layoutChanged();
    }
    // Now rows_ is `rows` without the new ones: insert each run of them.
    for (int i = 0; i < rows.size();) {
        if (i < rows_.size() && rows_[i].Key() == rows[i].Key()) {
            if (rows_[i] != rows[i]) {
                rows_[i] = rows[i];
                emit dataChanged(index(i, 0), index(i, ColumnCount - 1));
            }
            ++i;
            continue;
        }
        // rows_ is a subsequence of `rows`: everything up to the next row
        // it holds is new.
        int end = i;
        while (end < rows.size() && (i >= rows_.size() || rows[end].Key() != rows_[i].Key())) {
            ++end;
        }
        beginInsertRows(QModelIndex(), i, end - 1);
        for (int k = i; k < end; ++k) rows_.insert(k, rows[k]);
        endInsertRows();
        i = end;
    }
}
