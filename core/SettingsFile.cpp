#include "core/SettingsFile.h"

#include "core/AtomicFile.h"
#include "core/PrivateFolder.h"
#include "core/SettingsFileRead.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <variant>

namespace SettingsFile {

namespace {

using TMember = std::variant<QString TConf::*, bool TConf::*, double TConf::*>;

struct TSetting {
    QLatin1StringView Key;
    TMember Member;
};

// File order; each key is the member's name with a small first letter.
const std::array<TSetting, 13> kSettings{{
    {QLatin1StringView("tgId"), &TConf::TgId},
    {QLatin1StringView("tgEn"), &TConf::TgEn},
    {QLatin1StringView("bdTmpLimit"), &TConf::BdTmpLimit},
    {QLatin1StringView("bdEn"), &TConf::BdEn},
    {QLatin1StringView("tgMessFrm"), &TConf::TgMessFrm},
    {QLatin1StringView("smsRuId"), &TConf::SmsRuId},
    {QLatin1StringView("smsRuEn"), &TConf::SmsRuEn},
    {QLatin1StringView("smsRuMessFrm"), &TConf::SmsRuMessFrm},
    {QLatin1StringView("tgOnlyAdd"), &TConf::TgOnlyAdd},
    {QLatin1StringView("smsRuOnlyAdd"), &TConf::SmsRuOnlyAdd},
    {QLatin1StringView("tgAdd"), &TConf::TgAdd},
    {QLatin1StringView("smsRuAdd"), &TConf::SmsRuAdd},
    {QLatin1StringView("messFltr"), &TConf::MessFltr},
}};

constexpr char kHexDigits[] = "0123456789ABCDEF";

void AppendUnicodeEscape(QByteArray& out, char16_t unit)
{
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += kHexDigits[(unit >> shift) & 0xF];
}

QByteArray QuotedString(const QString& text)
{
    QByteArray out;
    out.reserve(text.size() + 2);
    out += '"';
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        switch (unit) {
        case u'"': out += "\\\""; break;
        case u'\\': out += "\\\\"; break;
        case u'/': out += "\\/"; break;
        case u'\b': out += "\\b"; break;
        case u'\t': out += "\\t"; break;
        case u'\n': out += "\\n"; break;
        case u'\f': out += "\\f"; break;
        case u'\r': out += "\\r"; break;
        default:
            if (unit < 32 || unit >= 128)
                AppendUnicodeEscape(out, unit);
            else
                out += char(unit);
        }
    }
    out += '"';
    return out;
}

QByteArray JsonValue(const TConf& conf, const TMember& member)
{
    return std::visit(
        [&conf](auto pointer) -> QByteArray {
            const auto& value = conf.*pointer;
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, QString>)
                return QuotedString(value);
            else if constexpr (std::is_same_v<T, bool>)
                return value ? QByteArray("true") : QByteArray("false");
            else
                return FormatNumber(value);
        },
        member);
}

// "tgId", "TgId" and "FTgId" (any letter case) all name the setting TgId.
const TSetting* SettingForKey(const QString& key)
{
    for (const TSetting& setting : kSettings) {
        if (key.compare(setting.Key, Qt::CaseInsensitive) == 0)
            return &setting;
        if (key.size() == setting.Key.size() + 1 && key.startsWith(u'F', Qt::CaseInsensitive) &&
            QStringView(key).mid(1).compare(setting.Key, Qt::CaseInsensitive) == 0)
            return &setting;
    }
    return nullptr;
}

// A value of the wrong JSON type leaves the setting as it was.
void StoreValue(TConf& conf, const TMember& member, const QJsonValue& value)
{
    std::visit(
        [&conf, &value](auto pointer) {
            auto& target = conf.*pointer;
            using T = std::decay_t<decltype(target)>;
            if constexpr (std::is_same_v<T, QString>) {
                if (value.isString())
                    target = value.toString();
            } else if constexpr (std::is_same_v<T, bool>) {
                if (value.isBool())
                    target = value.toBool();
            } else {
                if (value.isDouble())
                    target = value.toDouble();
            }
        },
        member);
}

// A number the parser refuses (beyond the double range, as older versions could write) becomes null,
// which leaves its setting as it was; the rest of the file still loads. The token lies outside any
// string, since the parser was reading a number there.
bool ReplaceRefusedNumber(QByteArray& utf8, qsizetype offset)
{
    const auto inNumber = [&utf8](qsizetype i) {
        return i >= 0 && i < utf8.size() && QByteArrayView("0123456789+-.eE").contains(utf8.at(i));
    };
    qsizetype begin = std::min(offset, utf8.size());
    while (inNumber(begin - 1))
        --begin;
    qsizetype end = begin;
    while (inNumber(end))
        ++end;
    if (end == begin)
        return false;
    utf8.replace(begin, end - begin, "null");
    return true;
}

QJsonDocument ParseJson(QByteArray utf8, QJsonParseError& error)
{
    // Bounded, so that a hostile file full of such numbers costs little before it is given up.
    constexpr int kMaxRefusedNumbers = 64;
    QJsonDocument document = QJsonDocument::fromJson(utf8, &error);
    for (int replaced = 0; error.error == QJsonParseError::IllegalNumber && replaced < kMaxRefusedNumbers;
         ++replaced) {
        if (!ReplaceRefusedNumber(utf8, error.offset))
            break;
        document = QJsonDocument::fromJson(utf8, &error);
    }
    return document;
}

// A single JSON value that is neither an object nor an array: the text parses once it stands in
// brackets as the one element of an array.
bool IsSingleNonNullValue(const QByteArray& utf8)
{
    QJsonParseError error;
    const QJsonDocument wrapped = QJsonDocument::fromJson('[' + utf8 + ']', &error);
    if (error.error != QJsonParseError::NoError || !wrapped.isArray())
        return false;
    const QJsonArray array = wrapped.array();
    return array.size() == 1 && !array.first().isNull() && !array.first().isArray() &&
           !array.first().isObject();
}

} // namespace

namespace {

QByteArray FormatWithDigits(double value, int significantDigits)
{
    // One digit, a point, the other digits and the decimal exponent.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*e", significantDigits - 1, value);
    const QByteArray scientific(buffer);
    const bool negative = scientific.startsWith('-');
    const qsizetype ePos = scientific.indexOf('e');
    const QByteArray mantissa = scientific.mid(negative ? 1 : 0, ePos - (negative ? 1 : 0));
    const int exponent = scientific.mid(ePos + 1).toInt();
    QByteArray digits = mantissa.left(1) + mantissa.mid(2);
    while (digits.size() > 1 && digits.endsWith('0'))
        digits.chop(1);

    QByteArray out = negative ? QByteArray("-") : QByteArray();
    if (exponent >= 15 || exponent < -5) {
        out += digits.left(1);
        if (digits.size() > 1)
            out += '.' + digits.mid(1);
        out += 'E' + QByteArray::number(exponent);
    } else if (exponent >= 0) {
        const qsizetype integerDigits = exponent + 1;
        if (digits.size() <= integerDigits) {
            out += digits + QByteArray(integerDigits - digits.size(), '0');
        } else {
            out += digits.left(integerDigits) + '.' + digits.mid(integerDigits);
        }
    } else {
        out += "0." + QByteArray(-exponent - 1, '0') + digits;
    }
    return out;
}

// Read as the JSON parser reads it: with a point whatever the regional settings (strtod would stop
// at the point under a locale with a decimal comma), and out of range as a failure.
bool ReadsBackFinite(const QByteArray& text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok && std::isfinite(value);
}

} // namespace

QByteArray FormatNumber(double value)
{
    if (!std::isfinite(value) || value == 0.0)
        return QByteArray("0"); // JSON has no form for the rest; zero is the setting's default
    // 15 digits, as the file has always been written; near the largest double that rounds up past
    // it, and more digits are needed for the number to read back at all (17 always do).
    for (int digits = 15; digits < 17; ++digits) {
        QByteArray text = FormatWithDigits(value, digits);
        if (ReadsBackFinite(text))
            return text;
    }
    return FormatWithDigits(value, 17);
}

QByteArray ToJson(const TConf& conf)
{
    QByteArray out("{");
    for (const TSetting& setting : kSettings) {
        if (out.size() > 1)
            out += ',';
        out += '"' + QByteArray(setting.Key.data(), setting.Key.size()) + "\":";
        out += JsonValue(conf, setting.Member);
    }
    out += '}';
    return out;
}

void ApplyJson(const QString& text, TConf& conf)
{
    const QByteArray utf8 = text.toUtf8();
    QJsonParseError error;
    const QJsonDocument document = ParseJson(utf8, error);
    if (error.error != QJsonParseError::NoError) {
        if (IsSingleNonNullValue(utf8))
            throw std::runtime_error(NotAnObjectReason().toStdString());
        return; // not JSON, or null: nothing to load
    }
    if (!document.isObject())
        return; // an array
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (const TSetting* setting = SettingForKey(it.key()))
            StoreValue(conf, setting->Member, it.value());
    }
}

QStringList Load(const QString& filePath, TConf& conf)
{
    const QFileInfo info(filePath);
    const QString folder = info.absolutePath();
    if (!QFileInfo(folder).isDir()) {
        // First start: make the folder (and any missing parent), so the first exit can save; it is
        // the owner's alone, since the file will hold the bot token and the gateway key.
        PrivateFolder::Make(folder);
        return {};
    }
    RemoveLeftoverTempFiles(filePath);
    if (!info.exists())
        return {};
    const TFileText file = DecodeFileText(ReadFileBytes(filePath));
    try {
        ApplyJson(file.Text, conf);
    } catch (const std::runtime_error& error) {
        // The parser's complaint alone would not say which file it was about.
        FailToRead(filePath, QString::fromUtf8(error.what()));
    }
    return file.KeysWithInvalidUtf8;
}

void FailToRead(const QString& path, const QString& reason)
{
    throw std::runtime_error(
        QStringLiteral("Не удалось прочитать файл настроек %1: %2").arg(path, reason).toStdString());
}

QString TooLargeReason() { return QStringLiteral("он больше %1 МиБ").arg(kMaxFileSize / (1024 * 1024)); }

QString NotRegularFileReason() { return QStringLiteral("это не обычный файл"); }

QString NotAnObjectReason() { return QStringLiteral("в нём одно значение, а не объект JSON"); }

QStringList TextSettingsThatDiffer(const QString& oneReading, const QString& otherReading)
{
    QJsonParseError error;
    const QJsonObject one = ParseJson(oneReading.toUtf8(), error).object();
    const QJsonObject other = ParseJson(otherReading.toUtf8(), error).object();
    QStringList keys;
    for (const TSetting& setting : kSettings) {
        if (!std::holds_alternative<QString TConf::*>(setting.Member))
            continue;
        for (auto it = one.begin(); it != one.end(); ++it) {
            if (SettingForKey(it.key()) == &setting && it.value() != other.value(it.key())) {
                keys += QString(setting.Key);
                break;
            }
        }
    }
    return keys;
}

QString InvalidUtf8Report(const QString& key)
{
    return QStringLiteral("Настройка %1 в файле настроек содержит байты не в кодировке UTF-8; "
                          "они прочитаны как знак U+FFFD и так будут сохранены")
        .arg(key);
}

void Save(const QString& filePath, const TConf& conf) { WriteFileAtomically(filePath, ToJson(conf), 0600); }

} // namespace SettingsFile
