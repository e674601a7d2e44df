#pragma once

#include <QLocale>
#include <QTranslator>

// Qt's own texts (the memos' context menu, the buttons of standard dialogs) in Russian when the
// regional settings are Russian and Qt's translation is installed (Debian: qt6-translations-l10n);
// otherwise they stay as Qt has them. Installed into the application for the holder's life.
class TQtTranslation {
public:
    explicit TQtTranslation(const QLocale& locale = QLocale());
    ~TQtTranslation();

    TQtTranslation(const TQtTranslation&) = delete;
    TQtTranslation& operator=(const TQtTranslation&) = delete;

    bool Loaded() const { return FLoaded; }

private:
    QTranslator FTranslator;
    bool FLoaded = false;
};
