#pragma once

#include "core/BotTypes.h"

#include <QSortFilterProxyModel>
#include <QString>

// The log grid's view of TLogModel: every report, or only the failures ("Только ошибки"). The
// model keeps every report either way, so switching the filter off shows them all again.
class TLogFilter : public QSortFilterProxyModel {
public:
    explicit TLogFilter(QObject* parent = nullptr);

    void SetErrorsOnly(bool errorsOnly);
    bool ErrorsOnly() const { return FErrorsOnly; }

    // Whether a report says that something failed or was dropped: every connection error, and
    // every processing report but the few that only say how work goes, and a report without a
    // status that says it is an error.
    static bool IsFailure(TStatus status, const QString& text);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    bool FErrorsOnly = false;
};
