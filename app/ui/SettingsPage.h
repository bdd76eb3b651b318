#pragma once

// "Настройки", the settings page of the main window: a column of sections that edit the
// settings directly (every control writes its setting at once; there is no "save"), start
// or restart model loading, pick the microphone, restart the key monitor when the key
// changes, show the version, and show live what Quillo needs from this desktop. Controls
// follow the settings when something else changes them. Main thread; what asks the sound
// server or the system runs on workers and comes back here.

#include "core/AppSettings.h"
#include "core/ModelState.h"
#include "platform/AudioCapture.h"
#include "ui/SystemStatus.h"

#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <map>
#include <string_view>
#include <vector>

class IHotkeyMonitor;
class KeyEventMonitors;
class LoginAutostart;
class QComboBox;
class QLabel;
class QPushButton;
class QVBoxLayout;
class TranscriberSelector;

// One line of "Системные разрешения": a coloured dot, a title and what was found, with room
// for buttons on the right. Other parts of the application add rows of their own through
// SettingsPage::addSystemRow().
class StatusRow : public QWidget {
    Q_OBJECT

public:
    StatusRow(const QString& title, const QString& help, QWidget* parent = nullptr);

    void setLine(const StatusLine& line);
    StatusLevel level() const { return level_; }
    QString text() const;
    // Puts a button at the row's right end; the row owns it.
    void addButton(QPushButton* button);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    StatusLevel level_ = StatusLevel::unknown;
    QLabel* text_;
    QWidget* dot_;
    class QHBoxLayout* buttons_;
};

class SettingsPage : public QWidget {
    Q_OBJECT

public:
    struct Services {
        AppSettings& settings;
        TranscriberSelector& engines;
        IHotkeyMonitor& hotkeys;
        KeyEventMonitors& keyMonitors;
        AudioCaptureBackend& audio;
        LoginAutostart& autostart;
        SystemStatus& system;
        // The folder of the debug log, which "Открыть папку журнала" opens.
        std::filesystem::path logFolder;
        // Opens an address on the desktop; empty: the desktop's own handler.
        std::function<void(const QUrl&)> openUrl;
    };

    // How often the system section is checked again while the page is shown.
    static constexpr int kSystemRefreshMs = 2000;

    explicit SettingsPage(Services services, QWidget* parent = nullptr);
    ~SettingsPage() override;

    // Reads the microphones again (on a worker); the list follows when the answer is in.
    void reloadInputDevices();
    // Adds a row to "Системные разрешения", after the built-in ones.
    StatusRow* addSystemRow(const QString& title, const QString& help = {});

    // The rows of the system section, for tests: "accessibility", "keySource", "soundServer",
    // "pastePath".
    StatusRow* systemRow(std::string_view name) const;

signals:
    // The microphone list was read again and is shown.
    void inputDevicesShown();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct DeviceList {
        bool ok = false;
        std::vector<AudioInputDevice> devices;
        QString defaultName;
    };

    void buildModelSection(QVBoxLayout* page);
    void buildMicrophoneSection(QVBoxLayout* page);
    void buildActivationSection(QVBoxLayout* page);
    void buildRecognitionSection(QVBoxLayout* page);
    void buildBlocklistSection(QVBoxLayout* page);
    void buildAboutSection(QVBoxLayout* page);
    void buildSystemSection(QVBoxLayout* page);

    // A check box bound to a flag setting.
    QWidget* toggle(const QString& label, const QString& help, bool (AppSettings::*get)() const,
                    void (AppSettings::*set)(const bool&), const char* key);
    // "Вставлять через виртуальную клавиатуру /dev/uinput", bound to "keyPostingPath".
    QWidget* uinputChoice();
    // Runs `refresh` now and whenever the setting `key` changes.
    void follow(const char* key, std::function<void()> refresh);

    void showDevices(const DeviceList& list);
    void refreshModelStatus();
    void refreshSystem();
    void openUrl(const QUrl& url);

    Services s_;
    std::multimap<QString, std::function<void()>> followers_;
    QComboBox* devices_ = nullptr;
    QLabel* modelStatus_ = nullptr;
    QPushButton* loadNow_ = nullptr;
    QWidget* whisperModelRow_ = nullptr;
    QLabel* fallbackAdvice_ = nullptr;
    QLabel* desktopKey_ = nullptr;
    QLabel* autostartError_ = nullptr;
    QVBoxLayout* systemRows_ = nullptr;
    std::map<std::string, StatusRow*, std::less<>> builtInRows_;
    QPushButton* enableAccessibility_ = nullptr;
    QLabel* accessibilityError_ = nullptr;
    QTimer systemTimer_;
    std::uint64_t deviceRound_ = 0;
    // Last member: destroyed first, so a device read ends while the rest still exists.
    QThreadPool pool_;
};

// ---- Texts the page shows, for tests ----

// "загрузка 42%", "Ошибка: …", "не загружено", "инициализация", "готово".
QString modelStatusText(const ModelState& state);
// "Системный (по умолчанию)", or "Системный — " and the default microphone's name.
QString defaultInputLabel(const QString& defaultName);
// "0.1.0 (build eff4f9b123)"; a missing version reads "0.0" and a missing revision "?".
QString appVersionText(std::string_view version, std::string_view revision);
// "25%" for 0.25.
QString fuzzyPercentText(double threshold);
