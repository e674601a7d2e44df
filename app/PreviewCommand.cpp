/*
 * Turns a template and the sample event into text and its SMS size. Preview and Run both go
 * through PreviewOf, so the preview in the windows and the command line give the same result. Run
 * first lays any given datagram fields over the sample.
 */
#include "app/PreviewCommand.h"

#include "intake/DatagramParser.h"
#include "messaging/FormatMes.h"

namespace {

TPreviewCommand::TPreview PreviewOf(const TMes& mes, const QString& templ, const QLocale& locale)
{
    const QString text = FormatMes(mes, templ, locale);
    return {text, SmsSizeOf(text)};
}

} // namespace

TPreviewCommand::TPreview TPreviewCommand::Preview(const QString& templ, const QLocale& locale)
{
    return PreviewOf(SampleMes(), templ, locale);
}

TPreviewCommand::TResult TPreviewCommand::Run(const QString& templ, const std::optional<QString>& eventText,
                                              const QLocale& locale)
{
    TMes mes = SampleMes();
    if (eventText) {
        // On a conversion error nothing is formatted: the output stays empty and the message goes
        // to standard error.
        if (const std::optional<TDatagramError> error = ApplyDatagram(*eventText, locale, mes, false))
            return {2, QString(), QStringLiteral("KestravaPelorin: --event: %1\n").arg(error->Message)};
    }
    const TPreview preview = PreviewOf(mes, templ, locale);
    return {0, preview.Text + u'\n' + SmsSizeLine(preview.Size) + u'\n', QString()};
}
