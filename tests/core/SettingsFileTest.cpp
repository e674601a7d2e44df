/*
 * Tests SettingsFile at its three levels: ToJson and FormatNumber give the exact bytes of the
 * file, ApplyJson lays a JSON text over a TConf and changes only the settings it finds, and Save
 * and Load work with real files. Save writes a temporary file beside the target and renames it
 * over the target. Load makes a missing folder, refuses anything that is not a regular file of at
 * most kMaxFileSize bytes, and returns the names of the settings whose text held invalid UTF-8.
 * Both remove temporary files left by saves that were killed.
 */
#include "core/SettingsFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The defaults of every setting in the fixed key order that ToJson writes.
const QByteArray kDefaultFile = R"({"tgId":"","tgEn":false,"bdTmpLimit":0,"bdEn":false,"tgMessFrm":"",)"
                                R"("smsRuId":"","smsRuEn":false,"smsRuMessFrm":"","tgOnlyAdd":false,)"
                                R"("smsRuOnlyAdd":false,"tgAdd":"","smsRuAdd":"","messFltr":""})";

// Values that test the escaping: a quote and a backslash, control characters, DEL, a no-break
// space, a sign outside Latin-1 and one character beyond the Basic Multilingual Plane.
TConf FilledConf()
{
    TConf conf;
    conf.TgId = QStringLiteral("123:AA/bb");
    conf.TgEn = true;
    conf.BdTmpLimit = 37.5;
    conf.BdEn = true;
    conf.TgMessFrm = QStringLiteral("$Fn&$Ww&Вход");
    conf.SmsRuId = QStringLiteral("key\"\\");
    conf.SmsRuEn = false;
    conf.SmsRuMessFrm = QStringLiteral("\b\t\n\f\r\x01\x1f\x7f~");
    conf.TgOnlyAdd = true;
    conf.SmsRuOnlyAdd = true;
    conf.TgAdd = QStringLiteral("123=Проходная");
    conf.SmsRuAdd = QStringLiteral("+7 900\u00A0€ 😀");
    conf.MessFltr = QStringLiteral("Проходная=DriversId$D1\r\nСклад=SubTypesId$26");
    return conf;
}

TEST(SettingsFile, ExactBytes)
{
    EXPECT_EQ(SettingsFile::ToJson(TConf{}), kDefaultFile);
    const QByteArray filled =
        R"({"tgId":"123:AA\/bb","tgEn":true,"bdTmpLimit":37.5,"bdEn":true,"tgMessFrm":"$Fn&$Ww&\u0412\u0445\u043E\u0434",)"
        R"("smsRuId":"key\"\\","smsRuEn":false,"smsRuMessFrm":"\b\t\n\f\r\u0001\u001F)"
        "\x7f"
        R"(~","tgOnlyAdd":true,"smsRuOnlyAdd":true,"tgAdd":"123=\u041F\u0440\u043E\u0445\u043E\u0434\u043D\u0430\u044F",)"
        R"("smsRuAdd":"+7 900\u00A0\u20AC \uD83D\uDE00",)"
        R"("messFltr":"\u041F\u0440\u043E\u0445\u043E\u0434\u043D\u0430\u044F=DriversId$D1\r\n\u0421\u043A\u043B\u0430\u0434=SubTypesId$26"})";
    EXPECT_EQ(SettingsFile::ToJson(FilledConf()), filled);
}

TEST(SettingsFile, NumberForm)
{
    // At most 15 significant digits with trailing zeros dropped. The E form starts at 1E15 and
    // below 0.00001. -0, NaN and infinity are all written as 0. For example, 0.1 + 0.2 is
    // 0.30000000000000004, which at 15 digits rounds to 0.3.
    const std::vector<std::pair<double, QByteArray>> cases{
        {0.0, "0"},
        {-0.0, "0"},
        {37.5, "37.5"},
        {36.6, "36.6"},
        {-5.0, "-5"},
        {100.0, "100"},
        {1234.5678, "1234.5678"},
        {1.0 / 3.0, "0.333333333333333"},
        {2.0 / 3.0, "0.666666666666667"},
        {0.1 + 0.2, "0.3"},
        {123456789012345.0, "123456789012345"},
        {1e15, "1E15"},
        {-2.5e20, "-2.5E20"},
        {0.00001, "0.00001"},
        {0.0000123, "0.0000123"},
        {0.000001, "1E-6"},
        {1.5e-300, "1.5E-300"},
        {std::numeric_limits<double>::quiet_NaN(), "0"},
        {std::numeric_limits<double>::infinity(), "0"},
        // 15 digits would round up past the largest double and read back as infinity.
        {std::numeric_limits<double>::max(), "1.7976931348623157E308"},
        {-std::numeric_limits<double>::max(), "-1.7976931348623157E308"},
        {1.7976931348623e308, "1.7976931348623E308"},
        {std::numeric_limits<double>::denorm_min(), "4.94065645841247E-324"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(SettingsFile::FormatNumber(value), text) << value;
        // Whatever is written reads back, and the other settings with it.
        TConf conf;
        conf.BdTmpLimit = value;
        conf.TgId = QStringLiteral("token");
        TConf loaded;
        // fromLatin1 is enough here because ToJson writes only ASCII for these values.
        SettingsFile::ApplyJson(QString::fromLatin1(SettingsFile::ToJson(conf)), loaded);
        // Every number written must load back as a finite limit, the largest doubles included.
        EXPECT_TRUE(std::isfinite(loaded.BdTmpLimit)) << value;
        EXPECT_EQ(loaded.TgId, QStringLiteral("token")) << value;
    }
}

// One ApplyJson input, with the TConf expected after applying it to `before`.
struct TLoadCase {
    const char* Why;
    QString Text;
    TConf Expected;
};

TEST(SettingsFile, LoadingText)
{
    // Non-default values, so a case that ignores a key shows the old value still in place.
    TConf before;
    before.TgId = QStringLiteral("old");
    before.BdTmpLimit = 1.5;
    before.SmsRuEn = true;

    TConf handWritten = before;
    handWritten.TgId = QStringLiteral("tok/en");
    handWritten.TgEn = true;
    handWritten.BdEn = true;
    handWritten.TgMessFrm = QStringLiteral("$Fn&Привет");
    handWritten.BdTmpLimit = 38;
    handWritten.MessFltr = QStringLiteral("a=b\r\nc=d");

    TConf wrongTypes = before;
    wrongTypes.SmsRuAdd = QStringLiteral("ok");

    // Keys match in any case, and a single leading F is dropped, so "FMessFltr" and "ftgen" count.
    // "FFtgId" and "F" match nothing, since TgId stays "tok/en". Texts that are not an object, or
    // not JSON at all, change nothing and do not throw.
    const std::vector<TLoadCase> cases{
        {"keys in any case, with F, in any order, unknown keys",
         uR"({"FMessFltr":"a=b\r\nc=d","BDEN":true,"tgmessfrm":"$Fn&\u041F\u0440\u0438\u0432\u0435\u0442",)"
         uR"("ftgen":true,"TgId":"tok\/en","bdTmpLimit":38,"other":1,"FFtgId":"x","F":"y"})"_s,
         handWritten},
        {"raw Cyrillic", uR"({"tgMessFrm":"$Fn&Привет"})"_s,
         [&] {
             TConf c = before;
             c.TgMessFrm = QStringLiteral("$Fn&Привет");
             return c;
         }()},
        {"values of the wrong type are ignored",
         uR"({"tgId":5,"tgEn":"true","bdTmpLimit":"38","smsRuEn":null,"tgAdd":[],"smsRuAdd":"ok"})"_s,
         wrongTypes},
        {"a number beyond the double range, as older versions wrote the largest one",
         uR"({"bdTmpLimit":1.79769313486232E308,"smsRuAdd":"ok","tgAdd":-1e999})"_s, wrongTypes},
        {"empty object", u"{}"_s, before},
        {"not JSON", u"{\"tgId\":"_s, before},
        {"empty text", u""_s, before},
        {"an array", u"[{\"tgId\":\"x\"}]"_s, before},
        {"null", u" null "_s, before},
        {"two values", u"5 6"_s, before},
    };
    for (const TLoadCase& c : cases) {
        TConf conf = before;
        SettingsFile::ApplyJson(c.Text, conf);
        EXPECT_EQ(conf, c.Expected) << c.Why;
    }

    // A lone number, string or boolean throws, while null and arrays in the cases above pass
    // without an error. In both cases conf is left unchanged.
    for (const QString& single : {u"5"_s, u" \"text\" "_s, u"true"_s, u"false"_s, u"-1.5e3"_s}) {
        TConf conf = before;
        try {
            SettingsFile::ApplyJson(single, conf);
            ADD_FAILURE() << "no error for " << single.toStdString();
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(QString::fromUtf8(error.what()), u"в нём одно значение, а не объект JSON"_s);
        }
        EXPECT_EQ(conf, before);
    }
}

// A save followed by a load gives back every setting. The file is the owner's alone, and no
// temporary file is left beside it.
TEST(SettingsFile, SaveAndLoadGiveTheSameSettings)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Config.kvf"));
    SettingsFile::Save(path, FilledConf());
    TConf loaded;
    SettingsFile::Load(path, loaded);
    EXPECT_EQ(loaded, FilledConf());

    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // QDir::Hidden is included so a dot-named temporary file would also show up.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"Config.kvf"_s});
}

TEST(SettingsFile, LoadingFiles)
{
    QTemporaryDir dir;
    // A missing folder is created, with any missing parent, and nothing is loaded.
    const QString nested = dir.filePath(QStringLiteral("common/KestravaPelorin/Config.kvf"));
    TConf conf;
    SettingsFile::Load(nested, conf);
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("common/KestravaPelorin"))).isDir());
    // It will hold the bot token and the gateway key: the owner's alone, whatever the umask.
    struct stat folder {};
    ASSERT_EQ(::stat(QFile::encodeName(dir.filePath(QStringLiteral("common/KestravaPelorin"))).constData(),
                     &folder),
              0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_EQ(conf, TConf{});
    SettingsFile::Load(nested, conf); // folder there, file missing
    EXPECT_EQ(conf, TConf{});

    // A hand-written file saved with the UTF-8 signature.
    QFile file(nested);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("\xEF\xBB\xBF{\"tgId\":\"\xD0\xAF\"}");
    file.close();
    SettingsFile::Load(nested, conf);
    EXPECT_EQ(conf.TgId, QStringLiteral("Я"));

    // A file that cannot be read is an error, not silently skipped.
    const QString folderAsFile = dir.filePath(QStringLiteral("other/Config.kvf"));
    // mkpath makes a folder that has the settings file's name, so the path exists but cannot be
    // read as a file.
    ASSERT_TRUE(QDir().mkpath(folderAsFile));
    EXPECT_THROW(SettingsFile::Load(folderAsFile, conf), std::runtime_error);
}

void WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Returns an empty string when the load does not throw, so a missing error fails the comparison
// with the expected text.
QString LoadError(const QString& path)
{
    try {
        TConf conf;
        SettingsFile::Load(path, conf);
    } catch (const std::runtime_error& error) {
        return QString::fromUtf8(error.what());
    }
    return QString();
}

// What may stand in the file's place besides a settings file: the load refuses it at once with a
// clear error instead of blocking or reading without end.
TEST(SettingsFile, RefusedFiles)
{
    struct TCase {
        const char* Why;
        std::function<void(const QString& path)> Make;
        QString Reason;
    };
    const std::vector<TCase> cases{
        {"a FIFO (opening it would wait for a writer)",
         [](const QString& path) { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); },
         u"это не обычный файл"_s},
        {"a link to an endless device",
         [](const QString& path) { ASSERT_TRUE(QFile::link(u"/dev/zero"_s, path)); },
         u"это не обычный файл"_s},
        {"one byte over 16 MiB",
         [](const QString& path) {
             // The fixed parts take 9 + 2 = 11 bytes, so kMaxFileSize - 10 letters make a file of
             // kMaxFileSize + 1 bytes.
             WriteBytes(path, "{\"tgId\":\"" + QByteArray(SettingsFile::kMaxFileSize - 10, 'a') + "\"}");
         },
         u"он больше 16 МиБ"_s},
    };
    for (const TCase& c : cases) {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"Config.kvf"_s);
        c.Make(path);
        EXPECT_EQ(LoadError(path), u"Не удалось прочитать файл настроек %1: %2"_s.arg(path, c.Reason))
            << c.Why;
    }

    // Exactly 16 MiB still loads.
    QTemporaryDir dir;
    const QString path = dir.filePath(u"Config.kvf"_s);
    // With 11 fewer letters the file is exactly kMaxFileSize bytes, the largest size accepted.
    WriteBytes(path, "{\"tgId\":\"" + QByteArray(SettingsFile::kMaxFileSize - 11, 'a') + "\"}");
    TConf conf;
    SettingsFile::Load(path, conf);
    EXPECT_EQ(conf.TgId.size(), SettingsFile::kMaxFileSize - 11);
}

// Temporary files that saves killed halfway left beside the file are removed at the next load and
// at the next save; the live file and names that only look alike stay.
TEST(SettingsFile, LeftoversOfInterruptedSavesAreRemoved)
{
    // Leftovers are the file's name, a dot and six letters or digits. A seventh character, a
    // hyphen, another base name or ".bak" does not match, and such files are left alone.
    const QStringList leftovers{u"Config.kvf.a1B2c3"_s, u"Config.kvf.XXXXXX"_s};
    const QStringList others{u"Config.kvf"_s, u"Config.kvf.bak"_s, u"Config.kvf.a1B2c3d"_s,
                             u"Config.kvf.a1-2c3"_s, u"Other.kvf.a1B2c3"_s};
    // Both the load and the save must clean up, and each runs in a fresh folder.
    for (const bool bySave : {false, true}) {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"Config.kvf"_s);
        for (const QString& name : leftovers + others)
            WriteBytes(dir.filePath(name), "{\"tgId\":\"secret\"}");
        TConf conf;
        if (bySave)
            SettingsFile::Save(path, conf);
        else
            SettingsFile::Load(path, conf);
        QStringList expected = others;
        expected.sort();
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected)
            << (bySave ? "save" : "load");
    }
}

// A settings file that is a link (to keep it on another disk, say) stays a link: the save replaces
// the file it points to, atomically in that file's folder.
TEST(SettingsFile, SaveGoesThroughALink)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath(u"real"_s));
    ASSERT_TRUE(QDir(dir.path()).mkpath(u"app"_s));
    const QString target = dir.filePath(u"real/settings.json"_s);
    const QString link = dir.filePath(u"app/Config.kvf"_s);
    // The link is dangling at first, so the first save has to create the target through it.
    ASSERT_TRUE(QFile::link(u"../real/settings.json"_s, link)); // relative, and dangling at first

    for (const QString& token : {u"first"_s, u"second"_s}) {
        TConf conf;
        conf.TgId = token;
        SettingsFile::Save(link, conf);
        EXPECT_TRUE(QFileInfo(link).isSymLink());
        TConf loaded;
        SettingsFile::Load(link, loaded);
        EXPECT_EQ(loaded.TgId, token);
        // A save must never leave the target readable by the group or by others.
        EXPECT_EQ(QFileInfo(target).permissions() & (QFile::ReadGroup | QFile::ReadOther),
                  QFile::Permissions());
    }
    EXPECT_EQ(QDir(dir.filePath(u"real"_s)).entryList(QDir::Files | QDir::Hidden),
              QStringList{u"settings.json"_s});
    // QDir::System also lists broken links, so the check would catch a stray link or a temporary
    // file in either folder.
    EXPECT_EQ(QDir(dir.filePath(u"app"_s)).entryList(QDir::Files | QDir::Hidden | QDir::System),
              QStringList{u"Config.kvf"_s});
}

// Bytes that are not UTF-8 are read as U+FFFD (and saved so); the load names the settings that
// held them, so that a changed token does not go unnoticed.
TEST(SettingsFile, InvalidUtf8IsNamed)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"Config.kvf"_s);
    // The string is split after \xFF so that the C++ hex escape does not swallow the following 3.
    // The marked names come back in their canonical form, so "FMessFltr" is reported as messFltr.
    // Valid two-byte UTF-8, an escaped noncharacter and an unknown key are never reported.
    WriteBytes(path, "{\"tgId\":\"12\xFF"
                     "3\",\"tgMessFrm\":\"\xD0\xAF\",\"FMessFltr\":\"a\xC0\xAF\","
                     "\"smsRuAdd\":\"\\uFDD0\",\"other\":\"\xFE\"}");
    TConf conf;
    EXPECT_EQ(SettingsFile::Load(path, conf), (QStringList{u"tgId"_s, u"messFltr"_s}));
    EXPECT_EQ(conf.TgId, u"12\uFFFD3"_s);
    EXPECT_EQ(conf.TgMessFrm, u"Я"_s);
    EXPECT_EQ(conf.SmsRuAdd, QString(QChar(0xFDD0)));

    WriteBytes(path, "{\"tgId\":\"\xD0\xAF\"}");
    // A file with only valid text returns an empty list.
    EXPECT_EQ(SettingsFile::Load(path, conf), QStringList());
}

TEST(SettingsFile, FailedSaveLeavesNoTemporaryFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Config.kvf"));
    SettingsFile::Save(path, TConf{});
    // The target is a folder now: the rename fails after the new text was written.
    const QString blocked = dir.filePath(QStringLiteral("blocked"));
    // A folder with something inside stands at the target path, so the rename cannot replace it.
    ASSERT_TRUE(QDir().mkpath(blocked + QStringLiteral("/inside")));
    EXPECT_THROW(SettingsFile::Save(blocked, FilledConf()), std::runtime_error);
    // The temporary file written before the rename failed must be gone.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"Config.kvf"_s});

    // The folder is gone: a clear error naming the file.
    const QString gone = dir.filePath(QStringLiteral("gone/Config.kvf"));
    try {
        // Unlike Load, Save makes no missing folder, so it fails with ENOENT.
        SettingsFile::Save(gone, TConf{});
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        // The system's text, in the language of the regional settings.
        EXPECT_EQ(QString::fromUtf8(error.what()),
                  QStringLiteral("Не удалось записать %1: %2")
                      .arg(gone, QString::fromStdString(std::generic_category().message(ENOENT))));
    }
}

} // namespace
