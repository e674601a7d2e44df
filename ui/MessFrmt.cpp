#include "ui/MessFrmt.h"

#include "ui/ControlName.h"

#include <QHeaderView>
#include <QPlainTextEdit>
#include <QShowEvent>
#include <QSplitter>
#include <QTableWidget>
#include <QToolBar>
#include <QVBoxLayout>

#include <array>

namespace {

constexpr int kClientWidth = 885;
constexpr int kClientHeight = 417;
constexpr int kToolBarHeight = 29;
constexpr int kGridHeight = 220;
constexpr int kExtraColumnWidth = 10;

struct TExample {
    const char16_t* Template;
    const char16_t* Message; // a fixed illustration of what the template makes
};

const std::array<TExample, 3> kExamples{{
    {u"$Th&hh$Ww&.$Tn&nn$Ww& $Fn&$Mn&$Ww&через $Dn&$Dd&dd$Ww&/$Dm&mm",
     u"13.30 Иван Вход через Турникет 14/11"},
    {u"$Dd&dd$Ww&/$Dm&mm$Ww& $Th&hh$Ww&.$Tn&nn$Ww& $Ln&$Fn&$Sn&$Mn&$Dn&",
     u"14/11 13.30 Иванов Иван Иванович Вход Турникет"},
    {u"$Dd&dd$Ww&/$Dm&mm$Ww& $Th&hh$Ww&.$Tn&nn$Ww& $Ln&$Fn&$Sn&$Mn&$Dn&$Ww& Температура: $$Wt&",
     u"14/11 13.30 Иванов Иван Иванович Вход Турникет Температура: 37,2"},
}};

const char16_t* const kHelp =
    u"Доступные теги:\n"
    u"\n"
    u"Фамилия, Имя, Отчество: $Fn&  $Ln&  $Sn&\n"
    u"Фамилия, Имя, Отчество (сокращение до первой буквы и точка): $Fw&  $Lw&  $Sw&\n"
    u"Имя точки доступа, Событие: $Dn& $Mn&\n"
    u"Произвольный текст: $Ww&\n"
    u"Измерения: $Wt& (температура)\n"
    u"Часы (после тега следует задание формата h или hh), Минуты  (после тега следует "
    u"задание формата n или nn): $Th& $Tn&\n"
    u"День (d или dd), Месяц (m или mm), Год (yy или yyyy): $Dy& $Dm& $Dd&";

} // namespace

TFrmMessFrmt::TFrmMessFrmt(TSetTemplate setTgTemplate, TSetTemplate setSmsRuTemplate, QWidget* parent)
    : QDialog(parent)
    , FSetTgTemplate(std::move(setTgTemplate))
    , FSetSmsRuTemplate(std::move(setSmsRuTemplate))
    , FSplit(new QSplitter(Qt::Vertical, this))
    , FStFrmt(new QTableWidget(FSplit))
    , FMeFrmt(new QPlainTextEdit(FSplit))
{
    SetControlName(*this, QStringLiteral("FrmMessFrmt"));
    setWindowTitle(QStringLiteral("Примеры шаблонов сообщений"));
    setAccessibleName(windowTitle());
    resize(kClientWidth, kClientHeight);

    auto* const toolBar = new QToolBar(this);
    toolBar->setFixedHeight(kToolBarHeight);

    SetControlName(*FStFrmt, QStringLiteral("StFrmt"));
    FStFrmt->setAccessibleName(QStringLiteral("Примеры шаблонов"));
    FStFrmt->verticalHeader()->hide();
    FStFrmt->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    FStFrmt->setSelectionBehavior(QAbstractItemView::SelectRows);
    FStFrmt->setSelectionMode(QAbstractItemView::SingleSelection);
    FStFrmt->setEditTriggers(QAbstractItemView::NoEditTriggers);
    connect(FStFrmt, &QTableWidget::cellDoubleClicked, this,
            [this](int row, int) { StFrmtDblClickCell(row); });

    SetControlName(*FMeFrmt, QStringLiteral("meFrmt"));
    FMeFrmt->setAccessibleName(QStringLiteral("Доступные теги"));
    FMeFrmt->setReadOnly(true);
    FMeFrmt->setLineWrapMode(QPlainTextEdit::NoWrap);
    FMeFrmt->setPlainText(QString::fromUtf16(kHelp));

    // The memo keeps its height when the window is resized; the grid takes the change.
    FSplit->setChildrenCollapsible(false);
    FSplit->setStretchFactor(0, 1);
    FSplit->setStretchFactor(1, 0);
    const int splitHeight = kClientHeight - kToolBarHeight;
    FSplit->setSizes({kGridHeight, splitHeight - kGridHeight - FSplit->handleWidth()});

    auto* const layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(toolBar);
    layout->addWidget(FSplit);
}

void TFrmMessFrmt::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TFrmMessFrmt::FormShow()
{
    FStFrmt->clear();
    FStFrmt->setColumnCount(2);
    FStFrmt->setRowCount(int(kExamples.size()));
    FStFrmt->setHorizontalHeaderLabels({QStringLiteral("Текст шаблона"), QStringLiteral("Текст сообщения")});
    for (int row = 0; row < int(kExamples.size()); ++row) {
        FStFrmt->setItem(row, 0, new QTableWidgetItem(QString::fromUtf16(kExamples[row].Template)));
        FStFrmt->setItem(row, 1, new QTableWidgetItem(QString::fromUtf16(kExamples[row].Message)));
    }
    FStFrmt->resizeColumnsToContents();
    for (int column = 0; column < FStFrmt->columnCount(); ++column)
        FStFrmt->setColumnWidth(column, FStFrmt->columnWidth(column) + kExtraColumnWidth);
}

void TFrmMessFrmt::StFrmtDblClickCell(int row)
{
    // The header is the view's own and never reaches here: a double click on it does nothing.
    if (row < 0 || row >= int(kExamples.size()))
        return;
    const QString templ = QString::fromUtf16(kExamples[row].Template);
    if (FTarget == TargetTg && FSetTgTemplate)
        FSetTgTemplate(templ);
    else if (FTarget == TargetSmsRu && FSetSmsRuTemplate)
        FSetSmsRuTemplate(templ);
    accept();
}
