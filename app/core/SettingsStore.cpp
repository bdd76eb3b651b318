#include "core/SettingsStore.h"

#include "Common/DebugLog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <optional>
#include <thread>
#include <utility>

namespace {

// Moves `file` to "<file>.damaged-<local date and time>" (a free name); the new name, or empty
// when it could not be moved.
QString setAside(const QString& file) {
    const QString base = file + QStringLiteral(".damaged-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-HHmmss"));
    QString aside = base;
    for (int n = 2; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++n) {
        aside = base + QStringLiteral("-%1").arg(n);
    }
    return QFile::rename(file, aside) ? aside : QString();
}

// Mode 0600 for the file, made empty when it is missing.
void keepPrivate(const QString& fileName) {
    const QByteArray file = QFile::encodeName(fileName);
    QDir().mkpath(QFileInfo(fileName).absolutePath());
    // QSettings replaces the file on each write and gives the new one the old one's mode, so
    // a file made 0600 stays so.
    if (const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        fd >= 0) {
        ::close(fd);
        return;
    }
    struct stat info {};
    if (::stat(file.constData(), &info) == 0 && (info.st_mode & 077) != 0) {
        ::chmod(file.constData(), info.st_mode & 0700);
    }
}

const char* describe(QSettings::Status status) {
    switch (status) {
        case QSettings::NoError:
            return "no error";
        case QSettings::AccessError:
            return "the file cannot be written";
        case QSettings::FormatError:
            return "the file on disk cannot be parsed";
    }
    return "unknown";
}

}  // namespace

// Owns the thread that writes the file. The main thread only queues changes under a lock held
// for the copy; the disk is touched with no lock held, so a slow disk never reaches setValue.
class SettingsStore::Writer {
public:
    Writer(std::function<std::unique_ptr<QSettings>()> open, QString fileName, WriteOptions options)
        : open_(std::move(open)),
          fileName_(std::move(fileName)),
          options_(std::move(options)),
          thread_([this] { run(); }) {}

    ~Writer() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    // Any thread. `value` empty: the key is removed.
    void post(const QString& key, std::optional<QVariant> value) {
        {
            const std::lock_guard lock(mutex_);
            pending_.insert_or_assign(key, std::move(value));
            ++posted_;
        }
        wake_.notify_all();
    }

    // Returns once every change posted before the call is written.
    void flush() {
        std::unique_lock lock(mutex_);
        const std::uint64_t target = posted_;
        flushTo_ = std::max(flushTo_, target);
        wake_.notify_all();
        writtenChanged_.wait(lock, [&] { return written_ >= target; });
    }

private:
    using Changes = std::map<QString, std::optional<QVariant>>;

    void run() {
        // Made and used on this thread only. Quillo keeps no other QSettings of this file open
        // (QSettings shares one lock per file among them), so this write's lock is never one the
        // main thread waits on.
        std::unique_ptr<QSettings> file;
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
            if (pending_.empty()) {
                break;
            }
            // Changes come in bursts (a dictation sets several counters): one write for all.
            wake_.wait_for(lock, options_.writeDelay,
                           [&] { return stopping_ || flushTo_ > written_; });
            Changes batch = std::exchange(pending_, {});
            const std::uint64_t upTo = posted_;
            lock.unlock();
            write(file, batch);
            lock.lock();
            written_ = upTo;
            writtenChanged_.notify_all();
        }
    }

    void write(std::unique_ptr<QSettings>& file, const Changes& batch) {
        if (options_.beforeWrite) {
            options_.beforeWrite();
        }
        if (!file) {
            file = open_();
        }
        for (const auto& [key, value] : batch) {
            if (value) {
                file->setValue(key, *value);
            } else {
                file->remove(key);
            }
        }
        // A failed write keeps the changes in QSettings, which tries them again with the next.
        file->sync();
        keepPrivate(fileName_);
        if (const QSettings::Status status = file->status(); status != QSettings::NoError) {
            DebugLog::log("Settings: " + fileName_.toStdString() + " was not written (" +
                          describe(status) + "); the values stay in effect until Quillo quits");
        }
    }

    const std::function<std::unique_ptr<QSettings>()> open_;
    const QString fileName_;
    const WriteOptions options_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable writtenChanged_;
    Changes pending_;
    std::uint64_t posted_ = 0;
    std::uint64_t written_ = 0;
    std::uint64_t flushTo_ = 0;
    bool stopping_ = false;

    // Last: started once everything above exists.
    std::thread thread_;
};

SettingsStore::SettingsStore(std::function<std::unique_ptr<QSettings>()> open,
                             WriteOptions options) {
    std::unique_ptr<QSettings> file = open();
    // QSettings reads the file on first use and only then knows whether it could parse it.
    // Checked before anything is written: a write would replace the file with what little
    // QSettings made of it.
    (void)file->allKeys();
    if (file->status() == QSettings::FormatError) {
        const QString name = file->fileName();
        file.reset();
        setAsideFile_ = setAside(name);
        if (setAsideFile_.isEmpty()) {
            DebugLog::log("Settings: " + name.toStdString() +
                          " cannot be read and cannot be moved aside; its values are not used");
        } else {
            DebugLog::log("Settings: " + name.toStdString() + " cannot be read; moved aside as " +
                          setAsideFile_.toStdString() + ", starting from the defaults");
        }
        file = open();
    }
    fileName_ = file->fileName();
    // A file that still cannot be parsed (it could not be moved) gives nothing: its values
    // are not used, as said above.
    if (file->status() != QSettings::FormatError) {
        for (const QString& key : file->allKeys()) {
            values_.insert(key, file->value(key));
        }
    }
    file.reset();
    keepPrivate(fileName_);
    writer_ = std::make_unique<Writer>(std::move(open), fileName_, std::move(options));
}

SettingsStore::~SettingsStore() {
    writer_.reset();
    keepPrivate(fileName_);
}

QVariant SettingsStore::value(const QString& key, const QVariant& fallback) const {
    const std::lock_guard lock(valuesMutex_);
    const auto found = values_.constFind(key);
    return found == values_.constEnd() ? fallback : found.value();
}

void SettingsStore::setValue(const QString& key, const QVariant& value) {
    {
        const std::lock_guard lock(valuesMutex_);
        values_.insert(key, value);
    }
    writer_->post(key, value);
}

bool SettingsStore::contains(const QString& key) const {
    const std::lock_guard lock(valuesMutex_);
    return values_.contains(key);
}

void SettingsStore::remove(const QString& key) {
    {
        const std::lock_guard lock(valuesMutex_);
        values_.remove(key);
    }
    writer_->post(key, std::nullopt);
}

void SettingsStore::sync() {
    writer_->flush();
}
