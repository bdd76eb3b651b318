#pragma once

// The contents of the four toasts (loading indicator, ready toast, result HUD, learned
// toast), the countdown frame around the timed ones, and the texts each shows for each
// state. The text functions are pure; the widgets live on the main thread.

#include "core/DictationServices.h"
#include "core/ModelState.h"
#include "history/TranscriptionRecord.h"
#include "ui/Symbols.h"

#include <QColor>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QLabel;
class QPushButton;

// ---- What each toast says ----

struct ToastLook {
    Symbol symbol = Symbol::arrowDownCircle;
    QColor color;
    QString title;
    QString subtitle;  // empty: no subtitle line
};

// The loading indicator's button for `state`: "Повторить" for a failed load, else empty.
QString loadingIndicatorAction(const ModelState& state);

// "310 из 650 МБ · 4,2 МБ/с · осталось 1 мин" for a download whose sizes are known, with
// the speed and the time left once measured; empty when the sizes are unknown.
QString downloadProgressText(const DownloadStatus& status);

// "~650 МБ", "~1.5 ГБ": a model's download size as the toasts write it.
QString downloadSizeText(std::int64_t bytes);

// The ready toast for the selected engine's state. `hotkeyLabel` names the hold key;
// `downloadBytes` is the selected model's download size when it is known.
ToastLook readyToastLook(const ModelState& state, const QString& hotkeyLabel,
                         std::optional<std::int64_t> downloadBytes);
// The loading indicator's title and subtitle (it has no symbol; a spinner turns instead).
// `trayShown`: whether the tray menu exists to point the user at; without it the settings are
// reached through the window that starting Quillo opens.
ToastLook loadingIndicatorLook(const ModelState& state, const QString& hotkeyLabel,
                               bool trayShown = true);
// The result HUD's status row for a paste outcome. `keysRefused` is the desktop's refusal to
// let Quillo press keys, in the user's words, when that is why the text stayed on the
// clipboard; the row then says so instead of blaming a missing field.
ToastLook resultStatusLook(PasteOutcome outcome, const QString& keysRefused = {});

// The panel of a press that could not record (the controller's error state). The message is
// "what is wrong: what to do next": the part before the first ": " is the title, the rest
// (capitalised) the hint. A message without that shape is the hint under a general title.
ToastLook recordingProblemLook(const QString& message);

// "Добавлено в словарь", or "Добавлено в словарь — 3" for more than one correction.
QString learnedTitle(std::size_t count);
// Correction rows shown (at most 3) plus the "… и ещё" line from 4 on.
int learnedToastRows(std::size_t count);
// 22 points a row plus 64: 86, 108, 130, then 152 for 4 or more.
int learnedToastHeight(std::size_t count);

// ---- Damaged and missing storage ----

// The notice shown once at the start that moved a damaged history (`historyAside`) or
// settings file (`settingsAside`) aside; an empty path is a file that was fine. One line of
// the subtitle per file kept, naming where it now is.
ToastLook setAsideNoticeLook(const QString& historyAside, const QString& settingsAside);
// 120 points, and 18 more for the second file's line.
int setAsideNoticeHeight(const QString& historyAside, const QString& settingsAside);

// What the user reads when no history file could be opened at all: a window's title line and
// its details (why, what still works, what to do), and the line the pages show.
struct StorageOffTexts {
    QString title;
    QString details;
    QString pageLine;
};
// `file`: the history file; `reason`: SQLite's description; `busy`: another program holds the
// file (closing it is the remedy), otherwise the folder is out of reach.
StorageOffTexts storageOffTexts(const QString& file, const QString& reason, bool busy);

// "~/…" for a path inside the home folder, so that it fits a panel line.
QString homeRelative(const QString& path);

// ---- Widgets ----

// The dark rounded card every toast sits on, 4 points in from the panel's edges.
class ToastCard : public QWidget {
public:
    ToastCard(double opacity, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double opacity_;
};

// The round close button with the ring of time left.
class DismissControl : public QWidget {
    Q_OBJECT

public:
    explicit DismissControl(QWidget* parent = nullptr);
    void setProgress(double progress);
    double progress() const { return progress_; }
    bool hovered() const { return hovered_; }

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    double progress_ = 1.0;
    bool hovered_ = false;
};

// A timed toast's content with the dismiss control over its top-right corner, 6 points in.
// The ring empties linearly over `durationMs`; hovering changes only the control's look.
class HUDFrame : public QWidget {
    Q_OBJECT

public:
    HUDFrame(QWidget* content, int durationMs, std::function<void()> onClose,
             QWidget* parent = nullptr);
    DismissControl* dismissControl() const { return control_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void tick();

    DismissControl* control_;
    int durationMs_;
    QElapsedTimer started_;
    QTimer timer_;
};

// Text cut at the tail after at most `maxLines` wrapped lines.
class ElidedText : public QWidget {
public:
    ElidedText(const QString& text, int maxLines, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    const QString& text() const { return text_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The lines shown at `width`, the last one elided when the text goes on.
    QStringList lines(int width) const;

    QString text_;
    int maxLines_;
};

// A circular progress indicator: a white arc that turns while the widget is shown.
class Spinner : public QWidget {
public:
    explicit Spinner(int diameter, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer timer_;
    int angle_ = 0;
};

// The ready toast and the loading indicator: a symbol or a spinner, a title over a subtitle.
// `look` is asked again whenever refresh() is called.
class StatusToast : public QWidget {
    Q_OBJECT

public:
    enum class Kind { ready, loading };
    StatusToast(Kind kind, std::function<ToastLook()> look, QWidget* parent = nullptr);
    void refresh();
    QString title() const;
    QString subtitle() const;
    // A button showing `text()` (hidden while that is empty) that calls `onAction`.
    void setAction(std::function<QString()> text, std::function<void()> onAction);
    QPushButton* actionButton() const { return action_; }

private:
    Kind kind_;
    std::function<ToastLook()> look_;
    std::function<QString()> actionText_;
    std::function<void()> onAction_;
    QPushButton* action_ = nullptr;
    QLabel* symbol_ = nullptr;
    QWidget* spinner_ = nullptr;  // the loading kind's
    QLabel* title_;
    QLabel* subtitle_;
};

// The result of a dictation that did not end in a verified paste. `outcome` is read again
// on refresh(); the button calls `onEdit` with the record.
class ResultHUD : public QWidget {
    Q_OBJECT

public:
    ResultHUD(TranscriptionRecord record, std::function<PasteOutcome()> outcome,
              std::function<void(const TranscriptionRecord&)> onEdit, QWidget* parent = nullptr);
    // Where the refusal to press keys comes from; none where keys cannot be refused.
    void setKeysRefused(std::function<QString()> keysRefused) {
        keysRefused_ = std::move(keysRefused);
    }
    void refresh();
    const TranscriptionRecord& record() const { return record_; }
    QString title() const;
    QString subtitle() const;
    QPushButton* editButton() const { return edit_; }
    QString shownText() const;

private:
    TranscriptionRecord record_;
    std::function<PasteOutcome()> outcome_;
    std::function<QString()> keysRefused_;
    QLabel* symbol_;
    QLabel* title_;
    QLabel* subtitle_;
    QPushButton* edit_;
    ElidedText* text_;
};

// What the edit watcher learned: one row per correction for the first three.
class LearnedToast : public QWidget {
    Q_OBJECT

public:
    using Correction = std::pair<std::string, std::string>;  // wrong, right
    explicit LearnedToast(const std::vector<Correction>& corrections, QWidget* parent = nullptr);
    QString title() const;
    // The rows' texts, "wrong → right", then the "… и ещё" line when there is one.
    QStringList rowTexts() const;

private:
    QLabel* title_;
    QStringList rows_;
};
