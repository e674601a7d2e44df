#include "ui/QtTranslation.h"

#include <QCoreApplication>
#include <QLibraryInfo>

TQtTranslation::TQtTranslation(const QLocale& locale)
{
    // The window speaks Russian whatever the regional settings say, so Qt's texts follow only a
    // Russian system: in another language they would mix a third language into the window.
    if (locale.language() != QLocale::Russian)
        return;
    FLoaded = FTranslator.load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                               QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
              QCoreApplication::installTranslator(&FTranslator);
}

TQtTranslation::~TQtTranslation()
{
    if (FLoaded)
        QCoreApplication::removeTranslator(&FTranslator);
}
