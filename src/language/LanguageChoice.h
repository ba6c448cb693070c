// Which language file the window reads, and where the files are.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace language {

// The resource name for the user's preferred languages. Only the first
// entry is consulted: an exact row of the table ("zh-Hans" -> "XML_ch",
// "zh-Hant" -> "XML_tl", "pt", "de", "ko", "fr", "es", "it", "nl"), else its
// language part ("pt-BR" -> "XML_pt"; Chinese by script or region: Hant, TW,
// HK and MO -> "XML_tl", other Chinese -> "XML_ch"), else "XML_en".
QString ChooseResource(const QStringList& preferred);

// The locale of a resource's language, for Qt's own texts (key names,
// standard buttons) and for dates: "XML_de" -> "de", "XML_ch" -> "zh_CN",
// "XML_tl" -> "zh_TW", "XML_pt" -> "pt_BR"; "" for English or a name not in
// the table.
QString LocaleOfResource(const QString& resource);

// The preferred languages on Linux, most preferred first, as language tags:
// LANGUAGE (colon-separated) when set, else the first of LC_ALL, LC_MESSAGES
// and LANG. "de_DE.UTF-8" -> "de-DE", "zh_CN" -> "zh-Hans-CN",
// "zh_TW" -> "zh-Hant-TW"; "C" and "POSIX" give none.
QStringList PreferredLanguages();

// One POSIX locale name as a language tag ("" for C/POSIX or nothing).
QString LocaleToTag(const QString& locale);

// The path of a resource "<name>.<type>" among the application's files:
// share/nasfinder/lang beside the program's bin/ directory (so the build tree
// and an installed tree both work), or NASFINDER_LANG_DIR when set. Empty
// when there is no such file.
QString ResourcePath(const QString& name, const QString& type);

// Largest language file that is read (the shipped ones are about 2 KiB).
constexpr qint64 kMaxLanguageFileBytes = 1024 * 1024;

// Reads a language file into `data`. False (and `data` empty) when the file
// cannot be read or is larger than kMaxLanguageFileBytes: such a file is
// refused like a broken one, so the built-in captions stay and closing the
// window never waits on a long parse.
bool ReadLanguageFile(const QString& path, QByteArray& data);

}  // namespace language
