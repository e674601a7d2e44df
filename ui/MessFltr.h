#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

class QPlainTextEdit;
class QSplitter;
class QTableWidget;
class TChannelWorker;
class TKvBotDriver;

// The filter editor: the named filters (driver property MessFltr) as free text, beside the devices
// and event kinds of the access-control database with their ids, so that the operator can copy ids
// into the text. Created once and shown modally again and again.
//
// The lists are read afresh at every opening on `worker` and shown when they arrive; a slow
// or dead database leaves the window usable with header-only grids. Whenever the window is hidden
// (OK, Escape, the close button, hide()), the text goes back into MessFltr.
//
// `driver` may be null (the program runs without a driver after a failed start): the window then
// shows an empty text and empty lists and stores nothing. The worker must have finished every job it
// was given before the driver is destroyed (TChannelWorker::Finish).
class TFrmMessFltr : public QDialog {
public:
    TFrmMessFltr(TKvBotDriver* driver, TChannelWorker& worker, QWidget* parent = nullptr);

    QPlainTextEdit& MeMessFltr() const { return *FMeMessFltr; }
    QTableWidget& GrdDrv() const { return *FGrdDrv; }
    QTableWidget& GrdTps() const { return *FGrdTps; }
    QSplitter& GridSplitter() const { return *FGridSplitter; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct TLists {
        QStringList Drivers;  // id=name, the id in braces
        QStringList Subtypes; // Id=Name
    };

    void FormShow();
    void FormClose();
    void ReadListsOffUiThread();
    void ShowLists(quint64 opening, const TLists& lists);
    void SizeColumns();

    TKvBotDriver* const FDriver;
    TChannelWorker& FWorker;
    QSplitter* const FMainSplitter; // the memo over the two grids
    QPlainTextEdit* const FMeMessFltr;
    QSplitter* const FGridSplitter;
    QTableWidget* const FGrdDrv;
    QTableWidget* const FGrdTps;
    QString FShownText;   // MessFltr as it was put into the memo at the last opening
    quint64 FOpening = 0; // counts openings, so that lists read for an earlier one are dropped
};
