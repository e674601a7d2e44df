/*
 * A label that shows its full text cut to its current width, cut again on every resize.
 */
#include "ui/ElidedLabel.h"

TElidedLabel::TElidedLabel(QWidget* parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    // The ignored horizontal policy lets the layout shrink it below its text's width.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setMinimumWidth(0);
}

void TElidedLabel::SetFullText(const QString& text)
{
    FFullText = text;
    setToolTip(text);
    Elide();
}

void TElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    Elide();
}

void TElidedLabel::Elide() { setText(fontMetrics().elidedText(FFullText, Qt::ElideRight, width())); }
