/*
 * Builds a collapsible group whose checkable header button shows and hides the body widget.
 */
#include "ui/Section.h"

#include <QToolButton>
#include <QVBoxLayout>

TSection::TSection(const QString& caption, bool open, QWidget* parent)
    : QWidget(parent)
    , FHeader(new QToolButton(this))
    , FBody(new QWidget(this))
    , FBodyLayout(new QVBoxLayout(FBody))
{
    FHeader->setText(caption);
    FHeader->setAccessibleName(caption);
    FHeader->setCheckable(true);
    FHeader->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    FHeader->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    FHeader->setAutoRaise(false);
    QFont bold = FHeader->font();
    bold.setBold(true);
    FHeader->setFont(bold);
    connect(FHeader, &QToolButton::toggled, this, &TSection::SetOpen);

    FBodyLayout->setContentsMargins(8, 4, 4, 6);
    FBodyLayout->setSpacing(3);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(FHeader);
    layout->addWidget(FBody);
    SetOpen(open);
}

bool TSection::IsOpen() const { return FHeader->isChecked(); }

void TSection::SetOpen(bool open)
{
    // Checking the header emits toggled, which calls SetOpen again; that second setChecked changes
    // nothing, so the recursion stops. The arrow and visibility are set here directly because the
    // constructor's first call may emit no signal at all.
    FHeader->setChecked(open);
    FHeader->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    FBody->setVisible(open);
}
