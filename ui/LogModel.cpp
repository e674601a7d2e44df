/*
 * Keeps the log grid's rows as finished text. Add turns each TUiReport into four display strings
 * plus its status when it arrives, so data() only reads stored cells. New rows go in at row 0 and
 * rows past MaxEntries are cut from the end. Each change is wrapped in the begin/end insert or
 * remove calls, which keeps attached views and proxies such as TLogFilter in step.
 */
#include "ui/LogModel.h"

#include "messaging/DateTimePattern.h"
#include "ui/LogLabels.h"

#include <utility>

TLogModel::TLogModel(QObject* parent, QLocale locale)
    : QAbstractTableModel(parent)
    , FLocale(std::move(locale))
{
}

// Columns outside the enum get an empty header text.
QString TLogModel::HeaderText(int column)
{
    switch (column) {
    case ColDate: return QStringLiteral("Дата").leftJustified(29);
    case ColObj: return QStringLiteral("Обьект").leftJustified(29);
    case ColStatus: return QStringLiteral("Статус").leftJustified(29);
    case ColMess: return QStringLiteral("Сообщение").leftJustified(164);
    }
    return QString();
}

QString TLogModel::DateText(const QDateTime& at) const
{
    // "c" of the template language is exactly the short date and long time the grid shows.
    return FormatDateTimePattern(at, u"c", FLocale);
}

void TLogModel::Add(const TUiReport& report)
{
    TRow row;
    row.Cells[ColDate] = DateText(report.At);
    row.Cells[ColObj] = TobjText(report.Obj);
    row.Cells[ColStatus] = TStatusText(report.Status);
    row.Cells[ColMess] = report.Mess;
    row.Status = report.Status;

    // Inserting at the front keeps the newest report first. The notification pair wraps the push,
    // so a proxy sees the new row 0 before any trimming.
    beginInsertRows(QModelIndex(), 0, 0);
    FRows.push_front(std::move(row));
    endInsertRows();

    const int size = int(FRows.size());
    // Only one row is added per call, so at most one row is cut here. For example, with MaxEntries
    // 99 the hundredth report makes the size 100, and row 99 (the oldest) is removed.
    if (size > MaxEntries) {
        beginRemoveRows(QModelIndex(), MaxEntries, size - 1);
        FRows.resize(MaxEntries);
        endRemoveRows();
    }
}

int TLogModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(FRows.size()); }

int TLogModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant TLogModel::data(const QModelIndex& index, int role) const
{
    // An index past the stored rows or columns answers with an empty QVariant instead of reading
    // out of range.
    if (!index.isValid() || index.row() >= int(FRows.size()) || index.column() >= ColumnCount)
        return QVariant();
    const TRow& row = FRows[std::size_t(index.row())];
    // The tooltip returns the same full text as the cell.
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return row.Cells[index.column()];
    if (role == StatusRole)
        return int(row.Status);
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignTop);
    return QVariant();
}

QVariant TLogModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return QVariant();
    if (role == Qt::DisplayRole)
        return HeaderText(section);
    // Centred, only the middle of the padded texts would show.
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    return QVariant();
}

Qt::ItemFlags TLogModel::flags(const QModelIndex& index) const
{
    // Rows are selected to be copied; nothing is edited.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}
