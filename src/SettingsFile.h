// The user's settings file ($XDG_CONFIG_HOME/nasfinder/nasfinder.conf, INI),
// read so that no file can hang or flood the window: only a regular file, at
// most 1 MiB, opened without blocking (a FIFO or a device never blocks the
// open or the read), and parsed from a private copy, so that what is checked
// is what is parsed. A file that exists but cannot be used (not a regular
// file, unreadable, too large, not INI) gives a problem text naming it; the
// values are then the defaults.
//
// Threads: the UI thread. Ownership: holds its copy and its parser.
#pragma once

#include <QSettings>
#include <QString>
#include <QTemporaryFile>
#include <QVariant>
#include <memory>

class SettingsFile {
public:
    static constexpr qint64 kMaxBytes = 1 << 20;

    // Where the window's settings live for this user.
    static QString UserPath();

    // Reads `path` now; a missing file is no problem.
    explicit SettingsFile(const QString& path = UserPath());

    // The value at `key` ("search/targets"), else `fallback`.
    QVariant value(const QString& key, const QVariant& fallback = QVariant()) const;
    // "" when the file was used or is missing; else what is wrong, for a person.
    const QString& problem() const { return problem_; }

private:
    QString problem_;
    QTemporaryFile copy_;
    std::unique_ptr<QSettings> settings_;
};
