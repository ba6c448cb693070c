// The settings file as a hostile or broken machine may present it: a FIFO
// (which would block an ordinary open), a directory, an oversized or corrupt
// file. None blocks or floods; each is said once with its path, and the
// defaults hold.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "src/SettingsFile.h"

namespace {

struct Row {
    const char* name;
    // Makes the file at `path`.
    void (*make)(const QString& path);
    const char* problem;  // "" = none
    const char* targets;  // the value read, or "default"
};

void Write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

TEST(SettingsFile, OnlyARegularFileOfSaneSizeIsRead) {
    const Row rows[] = {
        {"missing", [](const QString&) {}, "", "default"},
        {"good", [](const QString& p) { Write(p, "[search]\ntargets=10.8.0.5\n"); }, "",
         "10.8.0.5"},
        {"fifo", [](const QString& p) { ASSERT_EQ(mkfifo(QFile::encodeName(p), 0600), 0); },
         "not a regular file", "default"},
        {"directory", [](const QString& p) { ASSERT_TRUE(QDir().mkdir(p)); }, "not a regular file",
         "default"},
        {"too large",
         [](const QString& p) {
             Write(p, "[search]\ntargets=10.8.0.5\n" + QByteArray(SettingsFile::kMaxBytes, '#'));
         },
         "larger than 1048576 bytes", "default"},
        {"link to a fifo",
         [](const QString& p) {
             ASSERT_EQ(mkfifo(QFile::encodeName(p + ".fifo"), 0600), 0);
             ASSERT_TRUE(QFile::link(p + ".fifo", p));
         },
         "not a regular file", "default"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("nasfinder.conf"));
        row.make(path);
        const SettingsFile settings(path);
        if (*row.problem == '\0') {
            EXPECT_TRUE(settings.problem().isEmpty()) << settings.problem().toStdString();
        } else {
            EXPECT_TRUE(settings.problem().contains(QString::fromLatin1(row.problem)))
                << settings.problem().toStdString();
            EXPECT_TRUE(settings.problem().contains(path)) << "names the file";
        }
        EXPECT_EQ(settings.value(QStringLiteral("search/targets"), QStringLiteral("default"))
                      .toString()
                      .toStdString(),
                  row.targets);
    }
}

}  // namespace
