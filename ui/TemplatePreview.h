#pragma once

#include "ui/ElidedLabel.h"

#include <QString>

class QPlainTextEdit;
struct TSmsSize;

// One line under a template memo: what the template makes of the sample event (the text of
// `KestravaPelorin --preview`), and for SMS what it costs, following the memo as the operator types.
// The line takes the width it is given and elides the rest; the tooltip holds all of it.
class TTemplatePreview : public TElidedLabel {
public:
    enum TChannel { Telegram, Sms };

    explicit TTemplatePreview(TChannel channel, QWidget* parent = nullptr);

    // Shows the preview of `memo`'s text now and after every change of it.
    void Follow(QPlainTextEdit& memo);
    void ShowTemplate(const QString& templ);

private:
    const TChannel FChannel;
};

// "Пример (1 СМС, UCS-2, 37 симв.): 13.30 Иван Вход через Турникет 14/11" and its Telegram form
// without the size: a template's sample message on one line (line breaks shown as ↵).
QString TemplatePreviewLine(const QString& templ, bool withSmsSize);

// "1 СМС, UCS-2, 37 симв."
QString SmsSizeText(const TSmsSize& size);
