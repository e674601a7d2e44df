#include "ui/TemplatePreview.h"

#include "app/PreviewCommand.h"
#include "messaging/SmsSize.h"

#include <QPlainTextEdit>
#include <QRegularExpression>

TTemplatePreview::TTemplatePreview(TChannel channel, QWidget* parent)
    : QLabel(parent)
    , FChannel(channel)
{
    setTextFormat(Qt::PlainText);
    setForegroundRole(QPalette::PlaceholderText);
    // Never wider than the place it is given: the group bar keeps its width and its controls.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setMinimumWidth(0);
    setAccessibleName(channel == Sms ? QStringLiteral("Пример СМС") : QStringLiteral("Пример сообщения"));
}

void TTemplatePreview::Follow(QPlainTextEdit& memo)
{
    ShowTemplate(memo.toPlainText());
    connect(&memo, &QPlainTextEdit::textChanged, this, [this, &memo] { ShowTemplate(memo.toPlainText()); });
}

void TTemplatePreview::ShowTemplate(const QString& templ)
{
    FFullText = TemplatePreviewLine(templ, FChannel == Sms);
    setToolTip(FFullText);
    Elide();
}

void TTemplatePreview::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    Elide();
}

void TTemplatePreview::Elide() { setText(fontMetrics().elidedText(FFullText, Qt::ElideRight, width())); }

QString TemplatePreviewLine(const QString& templ, bool withSmsSize)
{
    const TPreviewCommand::TPreview preview = TPreviewCommand::Preview(templ);
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    const QString text = QString(preview.Text).replace(lineBreak, QStringLiteral(" ↵ "));
    const QString label = withSmsSize ? QStringLiteral("Пример (%1): ").arg(SmsSizeText(preview.Size))
                                      : QStringLiteral("Пример: ");
    return label + text;
}

QString SmsSizeText(const TSmsSize& size)
{
    const QString encoding =
        size.Encoding == TSmsSize::Ucs2 ? QStringLiteral("UCS-2") : QStringLiteral("GSM-7");
    return QStringLiteral("%1 СМС, %2, %3 симв.").arg(size.Parts).arg(encoding).arg(size.Characters);
}
