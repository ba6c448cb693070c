/*
 * Chooses the language file and finds it on disk. PreferredLanguages turns LANGUAGE, or the first
 * locale variable that is set, into tags through LocaleToTag. ChooseResource maps the first tag to
 * a resource name through kTable or ByLanguagePart. ResourcePath locates "<name>.<type>", and
 * ReadLanguageFile loads it within a size limit. LocaleOfResource maps a resource back to a
 * locale.
 */
#include "LanguageChoice.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace language {
namespace {

struct Row {
    const char* language;
    const char* resource;
};
const Row kTable[] = {
    {"zh-Hans", "XML_ch"}, {"zh-Hant", "XML_tl"}, {"pt", "XML_pt"},
    {"de", "XML_de"},      {"ko", "XML_ko"},      {"fr", "XML_fr"},
    {"es", "XML_es"},      {"it", "XML_it"},      {"nl", "XML_nl"},
};
const char kDefault[] = "XML_en";

// Example traces: "pt-BR" gives "pt" and so XML_pt; "zh-HK" gives XML_tl; "ZH" gives XML_ch;
// "en-US" gives XML_en. The language part is lowercased, but the later parts are compared with
// their case as given.
QString ByLanguagePart(const QString& tag) {
    const QStringList parts = tag.split(QLatin1Char('-'));
    const QString lang = parts.first().toLower();
    if (lang == QLatin1String("zh")) {
        for (const QString& p : parts.mid(1)) {
            if (p == QLatin1String("Hant") || p == QLatin1String("TW") ||
                p == QLatin1String("HK") || p == QLatin1String("MO")) {
                return QStringLiteral("XML_tl");
            }
        }
        return QStringLiteral("XML_ch");
    }
    for (const Row& row : kTable) {
        if (lang == QLatin1String(row.language)) return QLatin1String(row.resource);
    }
    return QLatin1String(kDefault);
}

}  // namespace

QString ChooseResource(const QStringList& preferred) {
    if (preferred.isEmpty()) return QLatin1String(kDefault);
    const QString& first = preferred.first();
    // The comparison is case-sensitive, so "zh-hans" misses this table and is resolved by its
    // language part instead.
    for (const Row& row : kTable) {
        if (first == QLatin1String(row.language)) return QLatin1String(row.resource);
    }
    // An empty first entry falls back to English rather than being split.
    return first.isEmpty() ? QLatin1String(kDefault) : ByLanguagePart(first);
}

QString LocaleToTag(const QString& locale) {
    QString name = locale;
    // Drops the codeset and the modifier: both "de_DE.UTF-8@euro" and "de_DE@euro" become "de_DE".
    name = name.section(QLatin1Char('.'), 0, 0).section(QLatin1Char('@'), 0, 0);
    if (name.isEmpty() || name == QLatin1String("C") || name == QLatin1String("POSIX")) {
        return QString();
    }
    QStringList parts = name.split(QLatin1Char('_'));
    // The script goes after the language: "zh_HK" becomes "zh-Hant-HK", and a bare "zh" becomes
    // "zh-Hans".
    if (parts.first() == QLatin1String("zh")) {
        const QString region = parts.size() > 1 ? parts[1] : QString();
        const bool traditional = region == QLatin1String("TW") || region == QLatin1String("HK") ||
                                 region == QLatin1String("MO");
        parts.insert(1, traditional ? QStringLiteral("Hant") : QStringLiteral("Hans"));
    }
    return parts.join(QLatin1Char('-'));
}

QStringList PreferredLanguages() {
    QStringList locales;
    const QString language = qEnvironmentVariable("LANGUAGE");
    if (!language.isEmpty()) {
        // SkipEmptyParts makes "de::fr" give two entries, not three.
        locales = language.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    } else {
        for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            const QString value = qEnvironmentVariable(var);
            if (!value.isEmpty()) {
                locales << value;
                break;
            }
        }
    }
    QStringList tags;
    for (const QString& locale : locales) {
        const QString tag = LocaleToTag(locale);
        // Entries that give no tag (C, POSIX, empty) are dropped, so LANGUAGE="C:de" yields just
        // "de".
        if (!tag.isEmpty()) tags << tag;
    }
    return tags;
}

QString ResourcePath(const QString& name, const QString& type) {
    QString dir = qEnvironmentVariable("NASFINDER_LANG_DIR");
    if (dir.isEmpty()) {
        dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../share/nasfinder/lang");
    }
    const QFileInfo file(QDir(dir).filePath(name + QLatin1Char('.') + type));
    // A missing path or a directory gives "". The canonical path resolves symbolic links and "..".
    return file.isFile() ? file.canonicalFilePath() : QString();
}

bool ReadLanguageFile(const QString& path, QByteArray& data) {
    data.clear();
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) return false;
    // Read one byte past the limit: a file that grows while it is read, or a
    // device file without a size, is caught as well.
    data = file.read(kMaxLanguageFileBytes + 1);
    // Too large: the bytes already read are dropped so the caller sees an empty buffer.
    if (data.size() > kMaxLanguageFileBytes) {
        data.clear();
        return false;
    }
    return true;
}

QString LocaleOfResource(const QString& resource) {
    // The inverse of kTable, except that XML_pt maps to Brazilian Portuguese and XML_en has no
    // row.
    static const struct {
        const char* resource;
        const char* locale;
    } table[] = {{"XML_ch", "zh_CN"}, {"XML_tl", "zh_TW"}, {"XML_pt", "pt_BR"},
                 {"XML_de", "de"},    {"XML_ko", "ko"},    {"XML_fr", "fr"},
                 {"XML_es", "es"},    {"XML_it", "it"},    {"XML_nl", "nl"}};
    for (const auto& row : table) {
        if (resource == QLatin1String(row.resource)) return QString::fromLatin1(row.locale);
    }
    return QString();
}

}  // namespace language
