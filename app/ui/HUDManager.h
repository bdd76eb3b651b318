#pragma once

// The floating panels: the loading indicator, the ready toast, the result HUD and the
// learned toast in the top-right corner, the recording overlay at the bottom centre. One
// panel per kind, made on first use and reused. A toast shown again restarts its countdown;
// the hide an earlier showing had scheduled is dropped. "quietMode" keeps every panel but
// the overlay and the problem panel away (a press that did nothing is always explained);
// "showResultHUD" off keeps the result HUD away. Main thread.

#include "core/AppController.h"
#include "core/AppSettings.h"
#include "core/DictationServices.h"
#include "core/TranscriberSelector.h"
#include "ui/FloatingPanel.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// How long each timed toast stays.
struct HUDDurations {
    int readyMs = 5000;
    int resultMs = 7000;
    int learnedMs = 4000;
    int noticeMs = 20000;
    int problemMs = 10000;
};

class HUDManager : public QObject, public IHud {
    Q_OBJECT

public:
    static constexpr int kMargin = 16;
    static constexpr int kOverlayOffsetY = 24;
    using Durations = HUDDurations;

    struct Services {
        AppSettings& settings;
        const TranscriberSelector& engines;
        // The hold key as the toasts name it.
        std::function<QString()> hotkeyLabel;
        // The selected model's download size in bytes, when known.
        std::function<std::optional<std::int64_t>()> downloadBytes;
        // Why the desktop will not let Quillo press keys, in the user's words; empty while it
        // does (or where it cannot refuse).
        std::function<QString()> keysRefused = {};
        // Opens the edit-and-learn window for a record.
        std::function<void(const TranscriptionRecord&)> openEditor;
        // Whether the tray icon and its menu are shown; texts point at the menu only then.
        std::function<bool()> trayShown = {};
        HUDDurations durations = {};
    };

    explicit HUDManager(Services services, QObject* parent = nullptr);
    ~HUDManager() override;

    // The controller whose state the overlay and the result HUD follow; set once, before
    // the first showing of either. Its error state (a press that could not record: no
    // microphone, no access, no sound server) shows the problem panel; the next recording
    // takes it away. A sound server that goes away while nothing records shows the same
    // panel, once for each time it goes; its return takes the panel away.
    void setController(const AppController* controller);

    void showRecordingOverlay() override;
    void hideRecordingOverlay() override;
    void showLoadingIndicator() override;
    void hideLoadingIndicator() override;
    void showReady() override;
    void showResult(const TranscriptionRecord& record) override;
    // The corrections the edit watcher learned, as (wrong, right) pairs.
    void showLearned(const std::vector<std::pair<std::string, std::string>>& corrections);
    // Why the press did not record and what to do, from the controller's error message.
    void showRecordingProblem(const std::string& message);

    // Tells once that a damaged history or settings file was moved aside (empty paths: files
    // that were fine). Shown in quiet mode too: it is about the user's data, and it comes once.
    void showSetAsideNotice(const QString& historyAside, const QString& settingsAside);

    // The panels as made so far (null before their first showing).
    FloatingPanel* overlayPanel() const { return overlay_; }
    FloatingPanel* loadingPanel() const { return loading_; }
    FloatingPanel* readyPanel() const { return ready_.panel; }
    FloatingPanel* resultPanel() const { return result_.panel; }
    FloatingPanel* learnedPanel() const { return learned_.panel; }
    FloatingPanel* noticePanel() const { return notice_.panel; }
    FloatingPanel* problemPanel() const { return problem_.panel; }

private:
    struct Toast {
        QPointer<FloatingPanel> panel;
        QTimer hide;
    };
    void present(Toast& toast, QWidget* content, QSize size, int autohideMs);
    QString hotkeyLabel() const;
    // The controller's soundServerProblem() changed.
    void followSoundServer();

    Services s_;
    const AppController* controller_ = nullptr;
    QPointer<FloatingPanel> overlay_;
    QPointer<FloatingPanel> loading_;
    Toast ready_;
    Toast result_;
    Toast learned_;
    Toast notice_;
    Toast problem_;
    std::string problemMessage_;  // what the problem panel shows, or showed last
    std::string serverProblem_;   // what the sound server's going away was last told as
};
