#include "ui/QtTranslation.h"

#include <QCoreApplication>
#include <QFile>
#include <QLibraryInfo>

#include <gtest/gtest.h>

namespace {

QString UndoText() { return QCoreApplication::translate("QWidgetTextControl", "&Undo"); }

bool RussianInstalled()
{
    return QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) +
                         QStringLiteral("/qtbase_ru.qm"));
}

// The memos' context menu speaks Russian on a Russian system where Qt's translation is installed,
// and stays as Qt has it elsewhere; the translation goes with its holder.
TEST(QtTranslation, FollowsRussianRegionalSettingsOnly)
{
    const struct {
        const char* Locale;
        bool Russian;
    } cases[] = {{"ru_RU", true}, {"ru_KZ", true}, {"en_US", false}, {"kk_KZ", false}, {"C", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Locale);
        const QString before = UndoText();
        {
            const TQtTranslation translation{QLocale(QLatin1String(c.Locale))};
            EXPECT_EQ(translation.Loaded(), c.Russian && RussianInstalled());
            if (translation.Loaded())
                EXPECT_EQ(UndoText(), QStringLiteral("&Отменить действие"));
            else
                EXPECT_EQ(UndoText(), before);
        }
        EXPECT_EQ(UndoText(), QStringLiteral("&Undo"));
    }
}

} // namespace
