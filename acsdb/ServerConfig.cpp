/*
 * Reads the server configuration XML. The root must be <config> in no namespace, and the text of
 * each direct child with a known name fills one field of TServerConfig. A missing file only sets
 * Missing, and an open failure sets Error to the file's message. A parse failure sets Error with
 * its line and column. Otherwise Config is set, with the SQLite path made absolute against the
 * configuration file's directory.
 */
#include "acsdb/ServerConfig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

namespace {

QString Located(const QXmlStreamReader& xml, const QString& what)
{
    return QStringLiteral("line %1, column %2: %3").arg(xml.lineNumber()).arg(xml.columnNumber()).arg(what);
}

// Why the root element is not the expected <config>: another name, or the right name in a
// namespace (which the plain name alone would not show).
QString WrongRootElement(const QXmlStreamReader& xml)
{
    const QString name = xml.qualifiedName().toString();
    if (xml.name() == u"config" && !xml.namespaceUri().isEmpty())
        return QStringLiteral(
                   "the root element <%1> is in the namespace \"%2\"; expected <config> in no namespace")
            .arg(name, xml.namespaceUri().toString());
    return QStringLiteral("the root element is <%1>, not <config>").arg(name);
}

// Stores the text of a child element of <config>; the first occurrence of each element counts.
void TakeElement(const QStringView name, const QString& text, TServerConfig& config, QStringList& seen)
{
    const QString key = name.toString();
    // Unknown names are recorded too, so any repeat of a name is skipped here.
    if (seen.contains(key))
        return;
    seen.append(key);
    if (name == u"SqlServerInstance")
        config.SqlServerInstance = text;
    else if (name == u"SqlServerLogin")
        config.SqlServerLogin = text;
    else if (name == u"SqlServerPassword")
        config.SqlServerPassword = text;
    else if (name == u"SqliteDatabase")
        config.SqliteDatabase = text.trimmed();
}

QString ResolveSqlitePath(const QString& configPath, const QString& sqlitePath)
{
    if (sqlitePath.isEmpty())
        return QString();
    // Example: config at /srv/app/server.xml with db/../acs.sqlite gives /srv/app/acs.sqlite. An
    // absolute path is kept as given, and cleanPath removes . and .. segments.
    const QDir configDir = QFileInfo(configPath).absoluteDir();
    return QDir::cleanPath(configDir.absoluteFilePath(sqlitePath));
}

} // namespace

TServerConfigRead ReadServerConfig(const QString& path)
{
    TServerConfigRead result;
    QFile file(path);
    if (!file.exists()) {
        result.Missing = true;
        return result;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        result.Error = file.errorString();
        return result;
    }

    QXmlStreamReader xml(&file);
    TServerConfig config;
    QStringList seen;
    int depth = 0;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            // Depth counts open elements, so depth 1 is the root and depth 2 its children. A wrong
            // root ends the read before any child is taken.
            if (depth == 1 && (xml.name() != u"config" || !xml.namespaceUri().isEmpty())) {
                result.Error = Located(xml, WrongRootElement(xml));
                return result;
            }
            if (depth == 2) {
                const QString name = xml.name().toString();
                // IncludeChildElements gathers the text of nested elements instead of failing on
                // them: <SqlServerLogin>a<b>c</b></SqlServerLogin> gives "ac".
                const QString text = xml.readElementText(QXmlStreamReader::IncludeChildElements);
                --depth; // readElementText consumed the end element
                // A parse error inside the element stops the loop, and the error is reported below
                // with its position.
                if (xml.hasError())
                    break;
                TakeElement(name, text, config, seen);
            }
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
        }
    }
    if (xml.hasError()) {
        result.Error = Located(xml, xml.errorString());
        return result;
    }
    config.SqliteDatabase = ResolveSqlitePath(path, config.SqliteDatabase);
    result.Config = config;
    return result;
}
