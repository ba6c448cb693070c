/*
 * Reads the user's settings defensively. ReadSafely opens the file without blocking, checks that
 * it is a regular file of at most kMaxBytes and reads it. The constructor writes those bytes to a
 * private temporary copy and parses that copy as INI. Any failure sets problem_, which is then
 * wrapped in a sentence naming the path, and leaves settings_ null, so value returns the
 * fallbacks.
 */
#include "SettingsFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>

namespace {

// The file's bytes; false with `why` set when it cannot be used, false with
// `why` empty when there is none.
bool ReadSafely(const QByteArray& path, QByteArray& out, QString& why) {
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // A missing file leaves `why` empty, which the constructor treats as no problem.
        if (errno != ENOENT) why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    if (!ok) {
        why = QString::fromLocal8Bit(std::strerror(errno));
    } else if (!S_ISREG(st.st_mode)) {
        why = QStringLiteral("not a regular file");
        ok = false;
    } else if (st.st_size > SettingsFile::kMaxBytes) {
        why = QStringLiteral("larger than %1 bytes").arg(SettingsFile::kMaxBytes);
        ok = false;
    }
    if (ok) {
        // Sized from fstat: a file that grew since is read only up to that size, and one that
        // shrank is cut to what was read.
        out.resize(static_cast<qsizetype>(st.st_size));
        qsizetype have = 0;
        for (;;) {
            const ssize_t n = ::read(fd, out.data() + have, static_cast<size_t>(out.size() - have));
            // Interrupted reads are retried; a read of zero bytes ends the loop at end of file.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                why = QString::fromLocal8Bit(std::strerror(errno));
                ok = false;
            }
            if (n <= 0) break;
            have += n;
            if (have == out.size()) break;  // grown meanwhile: what was there
        }
        out.truncate(have);
    }
    ::close(fd);
    return ok;
}

}  // namespace

QString SettingsFile::UserPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/nasfinder/nasfinder.conf");
}

SettingsFile::SettingsFile(const QString& path) {
    QByteArray bytes;
    QString why;
    if (!ReadSafely(QFile::encodeName(path), bytes, why)) {
        if (!why.isEmpty()) problem_ = why;
    } else if (!copy_.open() || copy_.write(bytes) != bytes.size() || !copy_.flush()) {
        problem_ = QStringLiteral("no private copy could be made");
    } else {
        // Parsed from the copy's own path, so later changes to the user's file cannot alter what
        // was checked.
        settings_ = std::make_unique<QSettings>(copy_.fileName(), QSettings::IniFormat);
        if (settings_->status() != QSettings::NoError) {
            problem_ = QStringLiteral("not a settings file");
            settings_.reset();
        }
    }
    if (!problem_.isEmpty()) {
        problem_ =
            QStringLiteral("The settings file %1 cannot be used (%2); the defaults are used.")
                .arg(path, problem_);
    }
}

QVariant SettingsFile::value(const QString& key, const QVariant& fallback) const {
    // Without a parser, every key yields the fallback.
    return settings_ ? settings_->value(key, fallback) : fallback;
}
