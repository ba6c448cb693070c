#include "DeviceTableModel.h"

#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QPalette>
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

void DeviceTableModel::addObjects(const QVector<DeviceRow>& rows) {
    if (rows.isEmpty()) return;
    const int first = static_cast<int>(rows_.size());
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(rows.size()) - 1);
    rows_ += rows;
    endInsertRows();
}

void DeviceTableModel::removeAllObjects() {
    if (rows_.isEmpty()) return;
    beginResetModel();
    rows_.clear();
    endResetModel();
}

void DeviceTableModel::followRows(const QVector<DeviceRow>& rows) {
    const int shown = static_cast<int>(rows_.size());
    for (int i = 0; i < shown && i < rows.size(); ++i) {
        if (rows_[i] == rows[i]) continue;
        rows_[i] = rows[i];
        emit dataChanged(index(i, 0), index(i, ColumnCount - 1));
    }
    if (rows.size() > shown) addObjects(rows.mid(shown));
    if (rows.size() < shown) {
        // Only the remembered boxes below the found ones go (forgotten, or
        // the View toggle off): a found row that left stays, greyed.
        beginRemoveRows(QModelIndex(), static_cast<int>(rows.size()), shown - 1);
        rows_.resize(rows.size());
        endRemoveRows();
    }
}
