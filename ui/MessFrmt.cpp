/*
 * Provides the examples window: a vertical splitter with the examples grid on top and, below it, a
 * read-only help memo beside a preview label. Each show that the program triggers rebuilds the
 * grid from the fixed examples. Hovering over a row or moving the current cell shows in the
 * preview what TPreviewCommand::Preview makes of that row's template, plus an SMS size line when
 * the target is SMS. A double click passes the template to the setter of the current target and
 * accepts the dialog. The target is read at every preview and every double click, so it can change
 * between openings.
 */
#include "ui/MessFrmt.h"

#include "app/PreviewCommand.h"
#include "ui/ControlName.h"
#include "ui/TemplatePreview.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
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
// The toolbar is 29 pixels high, the grid starts 220 pixels high, each fitted column gets 10 extra
// pixels, and the preview is 250 pixels wide.
constexpr int kToolBarHeight = 29;
constexpr int kGridHeight = 220;
constexpr int kExtraColumnWidth = 10;
constexpr int kPreviewWidth = 250;

struct TExample {
    const char16_t* Template;
    // Not computed: the grid shows this text as it stands, while the preview computes its own text
    // from the template.
    const char16_t* Message; // a fixed illustration of what the template makes
};

// The grid rows follow this array, so a row number is also the index of its example.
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
    , FHelpArea(new QWidget(FSplit))
    , FMeFrmt(new QPlainTextEdit(FHelpArea))
    , FPreview(new QLabel(FHelpArea))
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
    // Tracking is turned on for both the view and its viewport, so cellEntered fires when the
    // pointer merely passes over a cell, with no button pressed.
    FStFrmt->setMouseTracking(true);
    FStFrmt->viewport()->setMouseTracking(true);
    connect(FStFrmt, &QTableWidget::cellEntered, this, [this](int row, int) { ShowPreview(row); });
    // Keyboard moves change the current cell, so the preview follows them too.
    connect(FStFrmt, &QTableWidget::currentCellChanged, this, [this](int row, int) { ShowPreview(row); });

    SetControlName(*FMeFrmt, QStringLiteral("meFrmt"));
    FMeFrmt->setAccessibleName(QStringLiteral("Доступные теги"));
    FMeFrmt->setReadOnly(true);
    FMeFrmt->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    FMeFrmt->setPlainText(QString::fromUtf16(kHelp));

    FPreview->setObjectName(QStringLiteral("Preview"));
    FPreview->setAccessibleName(QStringLiteral("Пример сообщения"));
    // Plain text, so the characters of a template are never read as markup.
    FPreview->setTextFormat(Qt::PlainText);
    FPreview->setWordWrap(true);
    FPreview->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    FPreview->setTextInteractionFlags(Qt::TextSelectableByMouse);
    FPreview->setFixedWidth(kPreviewWidth);
    FPreview->setMargin(4);
    auto* const helpLayout = new QHBoxLayout(FHelpArea);
    helpLayout->setContentsMargins(0, 0, 0, 0);
    helpLayout->setSpacing(0);
    // The memo takes all the extra width; the preview keeps its fixed 250 pixels.
    helpLayout->addWidget(FMeFrmt, 1);
    helpLayout->addWidget(FPreview);

    // The memo keeps its height when the window is resized; the grid takes the change.
    FSplit->setChildrenCollapsible(false);
    // With 417 - 29 = 388 pixels for the splitter, the grid gets 220 and the memo gets what is
    // left after the handle; a 5-pixel handle leaves 163.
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
    // clear() also removes the header labels, which is why the column count and labels are set
    // again afterwards.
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
    // When there is no current row (-1), the preview shows the hint text.
    ShowPreview(FStFrmt->currentRow());
}

void TFrmMessFrmt::ShowPreview(int row)
{
    // The check rejects -1 and any row past the three examples, and the hint is shown instead.
    if (row < 0 || row >= int(kExamples.size())) {
        FPreview->setText(QStringLiteral("Наведите указатель на пример, чтобы увидеть сообщение по нему."));
        return;
    }
    const TPreviewCommand::TPreview preview =
        TPreviewCommand::Preview(QString::fromUtf16(kExamples[row].Template));
    // Rows count from 0, so row 0 is labelled as example 1.
    QString text = QStringLiteral("Пример %1 даст сообщение:\n%2").arg(row + 1).arg(preview.Text);
    if (FTarget == TargetSmsRu)
        text += QStringLiteral("\n\n") + SmsSizeText(preview.Size);
    FPreview->setText(text);
}

void TFrmMessFrmt::StFrmtDblClickCell(int row)
{
    // The header is the view's own and never reaches here: a double click on it does nothing.
    if (row < 0 || row >= int(kExamples.size()))
        return;
    const QString templ = QString::fromUtf16(kExamples[row].Template);
    // If the target is neither of the two, or its setter is empty, nothing is written, but the
    // dialog still closes.
    if (FTarget == TargetTg && FSetTgTemplate)
        FSetTgTemplate(templ);
    else if (FTarget == TargetSmsRu && FSetSmsRuTemplate)
        FSetSmsRuTemplate(templ);
    accept();
}
