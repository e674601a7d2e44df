#pragma once

#include "core/BotTypes.h"

#include <QAbstractTableModel>
#include <QDateTime>
#include <QLocale>
#include <QString>

#include <deque>

// One status report as the window receives it; At is taken on the thread that made the report.
struct TUiReport {
    QDateTime At;
    Tobj Obj = TObjNone;
    TStatus Status = TStNone;
    QString Mess;
};

// The rows of the log grid, newest first: date, source, kind and text of each report. The grid
// keeps 100 rows counting its header, so at most MaxEntries reports; every report, short or long,
// pushes the oldest one out once the grid is full. UI thread only.
class TLogModel : public QAbstractTableModel {
public:
    static constexpr int MaxEntries = 99;
    enum TColumn { ColDate, ColObj, ColStatus, ColMess, ColumnCount };
    // Every cell of a row answers this role with the report's TStatus.
    static constexpr int StatusRole = Qt::UserRole;

    explicit TLogModel(QObject* parent = nullptr, QLocale locale = QLocale::system());

    void Add(const TUiReport& report);

    // The header texts, padded with blanks so that columns sized to their contents start wide.
    static QString HeaderText(int column);
    // The regional short date and long time (without the time zone; no time at exactly midnight).
    QString DateText(const QDateTime& at) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    struct TRow {
        QString Cells[ColumnCount];
        TStatus Status = TStNone;
    };

    const QLocale FLocale;
    std::deque<TRow> FRows;
};
