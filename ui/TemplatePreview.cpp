/*
 * Renders a template into the one-line sample shown under its memo. Follow pushes the memo's text
 * through ShowTemplate at once and again on every edit. TemplatePreviewLine runs the preview
 * command, flattens the line breaks and, for the SMS channel only, puts the message's size in
 * front.
 */
#include "ui/TemplatePreview.h"

#include "app/PreviewCommand.h"
#include "messaging/SmsSize.h"

#include <QPlainTextEdit>
#include <QRegularExpression>

TTemplatePreview::TTemplatePreview(TChannel channel, QWidget* parent)
    : TElidedLabel(parent)
    , FChannel(channel)
{
    setForegroundRole(QPalette::PlaceholderText);
    setAccessibleName(channel == Sms ? QStringLiteral("Пример СМС") : QStringLiteral("Пример сообщения"));
}

void TTemplatePreview::Follow(QPlainTextEdit& memo)
{
    ShowTemplate(memo.toPlainText());
    // The first call above fills the line before any edit happens; this connection then keeps it
    // current while the operator types.
    connect(&memo, &QPlainTextEdit::textChanged, this, [this, &memo] { ShowTemplate(memo.toPlainText()); });
}

void TTemplatePreview::ShowTemplate(const QString& templ)
{
    SetFullText(TemplatePreviewLine(templ, FChannel == Sms));
}

QString TemplatePreviewLine(const QString& templ, bool withSmsSize)
{
    const TPreviewCommand::TPreview preview = TPreviewCommand::Preview(templ);
    // The "\r\n" alternative is tried first, so a Windows line end becomes one arrow, not two.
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
