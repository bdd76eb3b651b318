#pragma once

// The user's settings file held in memory, written to disk by a thread of its own.
//
// Every read and write from the main thread goes to the copy in memory and returns at once;
// a write never waits for the disk. The writer thread gathers the changes made within a short
// delay and hands them to a QSettings of its own, which merges them into the file as QSettings
// always has (same file, same format, changes made by another process to other keys kept).
// Destroying the store, or sync(), writes everything still pending.
//
// The file is read once, when the store is made: a value another process writes later is not
// seen until the next start. A crash loses what was changed in the last `writeDelay` and not
// yet written; the file itself is replaced whole (QSettings writes a new file and renames it),
// so it holds either the earlier or the later values, never a mix.
//
// The file holds the last dictated texts, so it is readable by its owner alone (mode 0600):
// made so, tightened at start when it is wider, and kept so across every write. A file that
// QSettings cannot parse is moved aside under a dated name, never deleted, and the store starts
// empty.

#include "platform/KeyValueSettings.h"

#include <QHash>
#include <QSettings>
#include <QString>
#include <QVariant>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

// How the settings file is written.
struct SettingsWriteOptions {
    // How long the writer waits after a change for more before it writes them together.
    std::chrono::milliseconds writeDelay{250};
    // Runs on the writer thread before each write (tests: a slow or blocked disk).
    std::function<void()> beforeWrite;
};

class SettingsStore : public KeyValueSettings {
public:
    using WriteOptions = SettingsWriteOptions;

    // Opens the settings file through `open` (called on the calling thread once or twice at
    // start, then once on the writer thread): moves an unparsable file aside, reads every
    // value, makes the file its owner's alone. Main thread.
    explicit SettingsStore(std::function<std::unique_ptr<QSettings>()> open,
                           WriteOptions options = {});
    // Writes what is pending and stops the writer; waits for the disk.
    ~SettingsStore() override;

    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // Never waiting for the disk. Keys are plain names, as QSettings keys outside any group.
    // Main thread; reading from another thread is safe too, as it was with QSettings.
    QVariant value(const QString& key, const QVariant& fallback = QVariant()) const override;
    void setValue(const QString& key, const QVariant& value) override;
    bool contains(const QString& key) const;
    void remove(const QString& key);

    // The file's path.
    const QString& fileName() const { return fileName_; }

    // Blocks until every change made before the call is in the file. Main thread; for the
    // moments when waiting for the disk is right (quitting, tests).
    void sync();

    // Where the unreadable file found at start was moved ("Quillo.conf.damaged-2026-12-14-
    // 211500"); empty when the file was fine.
    const QString& setAsideFile() const { return setAsideFile_; }

private:
    class Writer;

    mutable std::mutex valuesMutex_;
    QHash<QString, QVariant> values_;
    QString fileName_;
    QString setAsideFile_;
    std::unique_ptr<Writer> writer_;
};
