#include "ui/LogFilter.h"

#include "ui/LogModel.h"

namespace {

// Processing reports that say how work goes, not that something went wrong.
const QString kProgressStarts[] = {
    QStringLiteral("Чтение событий запущено"),
    QStringLiteral("Чтение событий остановлено"),
    QStringLiteral("Тестовое сообщение передано на отправку"),
};

} // namespace

TLogFilter::TLogFilter(QObject* parent)
    : QSortFilterProxyModel(parent)
{
}

void TLogFilter::SetErrorsOnly(bool errorsOnly)
{
    if (errorsOnly == FErrorsOnly)
        return;
    FErrorsOnly = errorsOnly;
    invalidateFilter();
}

bool TLogFilter::IsFailure(TStatus status, const QString& text)
{
    if (status == TstConErr)
        return true;
    // The database's own error comes without a status; the operator looks for it among the failures.
    if (status == TStNone)
        return text.startsWith(QStringLiteral("Ошибка"));
    if (status != TstProc)
        return false;
    for (const QString& progress : kProgressStarts) {
        if (text.startsWith(progress))
            return false;
    }
    return true;
}

bool TLogFilter::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    if (!FErrorsOnly)
        return true;
    const QAbstractItemModel* const source = sourceModel();
    const QModelIndex mess = source->index(sourceRow, TLogModel::ColMess, sourceParent);
    return IsFailure(TStatus(source->data(mess, TLogModel::StatusRole).toInt()),
                     source->data(mess).toString());
}
