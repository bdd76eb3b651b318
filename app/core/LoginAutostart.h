#pragma once

// The setting "Запускать при входе в систему": the user's XDG autostart entry for Quillo,
// `<autostart folder>/io.github.quillo.Quillo.desktop`. The entry itself is the stored value
// (off while it is absent), so the toggle and the desktop's own list of startup programs never
// disagree. Main thread.

#include <QObject>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

class LoginAutostart : public QObject {
    Q_OBJECT

public:
    // `folder`: where the desktop looks for autostart entries; `executable`: the program the
    // entry starts (an absolute path).
    LoginAutostart(std::filesystem::path folder, std::filesystem::path executable,
                   QObject* parent = nullptr);

    // `$XDG_CONFIG_HOME/autostart` (default ~/.config/autostart) and this very executable.
    static std::filesystem::path userFolder();
    static std::filesystem::path runningExecutable();

    const std::filesystem::path& entryFile() const { return entryFile_; }

    // On when the entry exists and is not switched off inside (Hidden=true, or GNOME's
    // X-GNOME-Autostart-enabled=false).
    bool enabled() const;

    // Writes the entry (replacing one that was switched off) or removes it. Empty on
    // success; otherwise why not, also written to the log. Emits changed() on success.
    std::optional<std::string> setEnabled(bool on);

signals:
    void changed(bool enabled);

private:
    std::filesystem::path folder_;
    std::filesystem::path executable_;
    std::filesystem::path entryFile_;
};

// `path` as one argument of a desktop entry's Exec key, the key's string escapes included:
// plain paths stay bare; others are quoted, with the characters the Exec rules reserve
// escaped, and "%" doubled so that no field code is read into it.
std::string desktopExecArgument(std::string_view path);
