#pragma once

// The onboarding window of a first start (or of a start that finds something missing): four
// steps — the microphone, the accessibility bus with a global key source, the paste path and
// the model download — each turning green when this desktop provides it. It checks again
// every second while shown, and on "Проверить заново" also restarts the key monitor when a
// global key source works, so the user can dictate before closing it. "Готово" needs only
// the microphone; it records onboarding as done and closes. An ordinary top-level window.
// Main thread; the checks themselves run on SystemStatus's worker.

#include "core/AppSettings.h"
#include "ui/SystemStatus.h"

#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

class AppController;
class IHotkeyMonitor;
class KeyEventMonitors;
class QLabel;
class QPushButton;
class TranscriberSelector;

// One numbered step: a circle (green with a check mark when done, else grey with the
// number), the title, the description, and the step's own controls under them.
class OnboardingStep : public QWidget {
    Q_OBJECT

public:
    OnboardingStep(int number, const QString& title, const QString& description,
                   QWidget* parent = nullptr);

    bool done() const { return done_; }
    void setDone(bool done);
    void setDescription(const QString& text);
    // Where the step's buttons and notes go.
    class QVBoxLayout* content() const {
        return content_;
    }

private:
    class Badge;
    bool done_ = false;
    Badge* badge_;
    QLabel* description_;
    QVBoxLayout* content_;
};

class OnboardingWindow : public QWidget {
    Q_OBJECT

public:
    struct Services {
        AppController& controller;
        AppSettings& settings;
        TranscriberSelector& engines;
        IHotkeyMonitor& hotkeys;
        KeyEventMonitors& keyMonitors;
        SystemStatus& system;
    };

    static constexpr int kRefreshMs = 1000;

    explicit OnboardingWindow(Services services, QWidget* parent = nullptr);
    ~OnboardingWindow() override;

    // Checks everything again; `force` also tries the microphone with a short capture and
    // (re)starts the key monitor when a global key source works.
    void refresh(bool force);

    bool micGranted() const;
    OnboardingStep* microphoneStep() const { return steps_[0]; }
    OnboardingStep* accessibilityStep() const { return steps_[1]; }
    OnboardingStep* pasteStep() const { return steps_[2]; }
    OnboardingStep* modelStep() const { return steps_[3]; }
    QPushButton* doneButton() const { return done_; }
    QPushButton* accessibilityButton() const { return accessibilityButton_; }

signals:
    // "Готово" was pressed: onboarding is recorded as done and the window closes.
    void finished();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void update();
    void finish();

    Services s_;
    OnboardingStep* steps_[4] = {};
    QPushButton* micButton_ = nullptr;
    QLabel* micNote_ = nullptr;
    QPushButton* accessibilityButton_ = nullptr;
    QLabel* accessibilityNote_ = nullptr;
    QLabel* keyWarning_ = nullptr;
    QLabel* pasteNote_ = nullptr;
    QPushButton* done_ = nullptr;
    bool tapOk_ = false;
    QTimer timer_;
};

// "При первом запуске Tessaro скачает … (~652 МБ) в ~/.local/share/Tessaro/Models/…": the model
// of the selected engine, its download size when known, and the folder it lands in.
QString modelDownloadText(STTEngine engine, WhisperModelChoice whisperModel,
                          std::optional<std::int64_t> downloadBytes);
