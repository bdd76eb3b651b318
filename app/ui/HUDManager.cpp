/*
 * Shows, hides and times Quillo's floating panels in answer to the controller's and the engines'
 * signals. Each timed kind is a Toast: a QPointer to a panel made on first use, plus a single-shot
 * timer whose timeout hides that panel. present() wraps new content in a HUDFrame, swaps it into
 * the panel, sizes it, places it top-right, restarts the timer and shows it. The overlay and the
 * loading indicator are single panels, built once and refreshed in place. Where
 * FloatingPanel::canFloat() is false, problems, results and set-aside notices go to a desktop
 * notification instead, and problemMessage_ and serverProblem_ let followSoundServer hide the
 * problem panel only while it still shows the sound server's message.
 */
#include "ui/HUDManager.h"

#include "Common/DebugLog.h"

#include "ui/DesktopNotification.h"
#include "ui/FloatingPanel.h"
#include "ui/RecordingOverlay.h"
#include "ui/Toasts.h"

HUDManager::HUDManager(Services services, QObject* parent)
    : QObject(parent), s_(std::move(services)) {
    for (Toast* toast : {&ready_, &result_, &learned_, &notice_, &problem_}) {
        toast->hide.setSingleShot(true);
        // toast points at a member of this object, and the connection's context is this, so the
        // lambda cannot outlive the timer; the null check covers a panel that was never made or is
        // already deleted.
        connect(&toast->hide, &QTimer::timeout, this, [toast] {
            if (toast->panel) {
                toast->panel->hide();
            }
        });
    }
}

// The panels are made with no parent, so nothing else deletes them; a QPointer whose widget is
// gone yields null, and deleting null does nothing.
HUDManager::~HUDManager() {
    for (FloatingPanel* panel :
         {overlay_.data(), loading_.data(), ready_.panel.data(), result_.panel.data(),
          learned_.panel.data(), notice_.panel.data(), problem_.panel.data()}) {
        delete panel;
    }
}

void HUDManager::setController(const AppController* controller) {
    controller_ = controller;
    // Without a controller nothing is connected; both lambdas read controller_ when the signal
    // arrives, not when they are connected.
    if (!controller_) {
        return;
    }
    connect(controller_, &AppController::stateChanged, this, [this] {
        const AppController::State& state = controller_->state();
        if (state.kind == AppController::State::Kind::error) {
            showRecordingProblem(state.message);
        } else if (state.kind == AppController::State::Kind::recording && problem_.panel) {
            // A new recording takes the problem panel away at once instead of waiting out its
            // countdown, and its timer is stopped as well.
            problem_.hide.stop();
            problem_.panel->hide();
        }
    });
    connect(controller_, &AppController::soundServerProblemChanged, this,
            [this] { followSoundServer(); });
}

// This is only reached through the connection made in setController, so controller_ is set here.
// For example, the server goes away while idle: serverProblem_ and problemMessage_ both become its
// message and the panel shows, and when the server returns the visible panel is hidden. Had a
// microphone error replaced the panel's text in the meantime, problemMessage_ would differ and
// that panel would stay.
void HUDManager::followSoundServer() {
    const std::optional<std::string>& problem = controller_->soundServerProblem();
    const AppController::State& state = controller_->state();
    if (problem) {
        serverProblem_ = *problem;
        // A recording it cuts short and a press it refuses show the panel themselves.
        const bool told =
            state.kind == AppController::State::Kind::recording ||
            (state.kind == AppController::State::Kind::error && state.message == *problem);
        if (!told) {
            showRecordingProblem(*problem);
        }
        return;
    }
    if (problem_.panel && problem_.panel->isVisible() && problemMessage_ == serverProblem_) {
        problem_.hide.stop();
        problem_.panel->hide();
        DebugLog::log("HUD: the sound server is back, its problem panel hidden");
    }
}

void HUDManager::showRecordingProblem(const std::string& message) {
    const ToastLook look = recordingProblemLook(QString::fromStdString(message));
    DebugLog::log("HUD: recording problem shown: " + message);
    // The message is recorded before the canFloat check, so followSoundServer compares against the
    // last message even when it went to a desktop notification and no panel exists.
    problemMessage_ = message;
    if (!FloatingPanel::canFloat()) {
        DesktopNotification::send(look.title, look.subtitle);
        return;
    }
    // The look is worked out once from the message, and the lambda returns that same copy on every
    // refresh.
    auto* toast = new StatusToast(StatusToast::Kind::ready, [look] { return look; });
    present(problem_, toast, {500, 120}, s_.durations.problemMs);
}

QString HUDManager::hotkeyLabel() const {
    // Without a label function the toasts name the key as Fn.
    return s_.hotkeyLabel ? s_.hotkeyLabel() : QStringLiteral("Fn");
}

// Each showing wraps the new content in a fresh HUDFrame, and setContent deletes the frame that
// was shown before.
void HUDManager::present(Toast& toast, QWidget* content, QSize size, int autohideMs) {
    if (!toast.panel) {
        toast.panel = new FloatingPanel();
    }
    FloatingPanel* panel = toast.panel;
    // The frame's close callback holds a QPointer, so it does nothing once the panel has been
    // deleted.
    auto* frame = new HUDFrame(content, autohideMs, [panel = QPointer<FloatingPanel>(panel)] {
        if (panel) {
            panel->hide();
        }
    });
    panel->setContent(frame);
    panel->setFixedSize(size);
    panel->placeTopRight(kMargin);
    // A new showing restarts the countdown; the earlier hide would cut this one short.
    toast.hide.start(autohideMs);
    panel->present();
}

void HUDManager::showRecordingOverlay() {
    if (!controller_) {
        return;
    }
    // Built once, on a RecordingOverlay that reads the controller given here, which is why the
    // method needs controller_; the panel passes clicks through to the window below.
    if (!overlay_) {
        overlay_ = new FloatingPanel(/*passClicksThrough=*/true);
        overlay_->setContent(new RecordingOverlay(*controller_));
        overlay_->setFixedSize(RecordingOverlay::kSize, RecordingOverlay::kSize);
    }
    overlay_->placeBottomCenter(kOverlayOffsetY);
    overlay_->present();
}

void HUDManager::hideRecordingOverlay() {
    if (overlay_) {
        overlay_->hide();
    }
}

void HUDManager::showLoadingIndicator() {
    // Quiet mode skips the indicator, but it does not hide one that is already up.
    if (s_.settings.quietMode()) {
        return;
    }
    if (!loading_) {
        loading_ = new FloatingPanel();
        auto* toast = new StatusToast(StatusToast::Kind::loading, [this] {
            // A missing trayShown function counts as a shown tray.
            return loadingIndicatorLook(s_.engines.state(), hotkeyLabel(),
                                        !s_.trayShown || s_.trayShown());
        });
        loading_->setContent(toast);
        // "Повторить" loads the selected engine's model again; it sits in the error state.
        toast->setAction([this] { return loadingIndicatorAction(s_.engines.state()); },
                         [this] { s_.engines.selected().ensureLoaded(); });
        // The indicator follows the selected engine while it is up.
        connect(&s_.engines, &TranscriberSelector::stateChanged, toast, &StatusToast::refresh);
        connect(&s_.engines, &TranscriberSelector::selectionChanged, toast, &StatusToast::refresh);
        loading_->setFixedSize(500, 120);
    }
    // In this file the content of loading_ is only ever set to the StatusToast made above, which
    // this cast relies on; refreshing first makes a reused indicator show the engine's current
    // state.
    static_cast<StatusToast*>(loading_->content())->refresh();
    loading_->placeTopRight(kMargin);
    loading_->present();
}

void HUDManager::hideLoadingIndicator() {
    if (loading_) {
        loading_->hide();
    }
}

void HUDManager::showReady() {
    if (s_.settings.quietMode()) {
        return;
    }
    // A new toast is made at each showing, so its look reflects the current state; its connections
    // use the toast as context, so they end when the toast is destroyed.
    auto* toast = new StatusToast(StatusToast::Kind::ready, [this] {
        return readyToastLook(s_.engines.state(), hotkeyLabel(),
                              s_.downloadBytes ? s_.downloadBytes() : std::nullopt);
    });
    connect(&s_.engines, &TranscriberSelector::stateChanged, toast, &StatusToast::refresh);
    connect(&s_.engines, &TranscriberSelector::selectionChanged, toast, &StatusToast::refresh);
    connect(&s_.settings, &AppSettings::changed, toast, &StatusToast::refresh);
    present(ready_, toast, {500, 120}, s_.durations.readyMs);
}

void HUDManager::showResult(const TranscriptionRecord& record) {
    // The overlay goes away before the quiet-mode and setting checks, so it is hidden even when no
    // result is shown.
    hideRecordingOverlay();
    if (s_.settings.quietMode() || !s_.settings.showResultHUD()) {
        return;
    }
    const AppController* controller = controller_;
    // With no controller set, the outcome reads as pending.
    auto outcome = [controller] {
        return controller ? controller->lastPasteOutcome() : PasteOutcome::pending;
    };
    if (!FloatingPanel::canFloat()) {
        // The text did not land where the user looks: the desktop tells them where it is.
        const ToastLook look =
            resultStatusLook(outcome(), s_.keysRefused ? s_.keysRefused() : QString());
        // A false return from send is logged as having no session bus.
        const bool sent = DesktopNotification::send(look.title, look.subtitle);
        DebugLog::log(std::string("HUD: result told through a desktop notification, outcome ") +
                      std::string(toString(outcome())) + (sent ? "" : " (no session bus)"));
        return;
    }
    // Opening the editor also takes the result panel away and stops its countdown.
    auto* hud = new ResultHUD(record, outcome, [this](const TranscriptionRecord& r) {
        if (s_.openEditor) {
            s_.openEditor(r);
        }
        if (result_.panel) {
            result_.hide.stop();
            result_.panel->hide();
        }
    });
    if (s_.keysRefused) {
        // The refresh after setKeysRefused makes the first drawing already include the refusal
        // text.
        hud->setKeysRefused(s_.keysRefused);
        hud->refresh();
    }
    if (controller_) {
        // hud is the connection's context, so the connection ends when that HUD is destroyed.
        connect(controller_, &AppController::lastPasteOutcomeChanged, hud,
                [hud] { hud->refresh(); });
    }
    present(result_, hud, {520, 160}, s_.durations.resultMs);
    DebugLog::log("HUD: result shown, outcome " + std::string(toString(outcome())));
}

void HUDManager::showLearned(const std::vector<std::pair<std::string, std::string>>& corrections) {
    if (s_.settings.quietMode() || corrections.empty()) {
        return;
    }
    // The height grows with the number of corrections, through learnedToastHeight.
    present(learned_, new LearnedToast(corrections), {500, learnedToastHeight(corrections.size())},
            s_.durations.learnedMs);
}

void HUDManager::showSetAsideNotice(const QString& historyAside, const QString& settingsAside) {
    // Both paths empty means nothing was moved aside; unlike the other toasts, this one is not
    // stopped by quiet mode.
    if (historyAside.isEmpty() && settingsAside.isEmpty()) {
        return;
    }
    const ToastLook look = setAsideNoticeLook(historyAside, settingsAside);
    if (!FloatingPanel::canFloat()) {
        const bool sent = DesktopNotification::send(look.title, look.subtitle);
        DebugLog::log(std::string("HUD: set-aside notice told through a desktop notification") +
                      (sent ? "" : " (no session bus)"));
        return;
    }
    auto* toast = new StatusToast(StatusToast::Kind::ready, [look] { return look; });
    present(notice_, toast, {560, setAsideNoticeHeight(historyAside, settingsAside)},
            s_.durations.noticeMs);
    DebugLog::log("HUD: set-aside notice shown");
}
