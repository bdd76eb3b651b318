#pragma once

// The page "Дашборд" of the main window: usage statistics as cards in four sections
// (recognition, dictionary, disk space, settings), refreshed every 5 s while the page is
// shown and on "Обновить". It only reads: counters and settings from the settings file,
// totals from the dictionary and the history, the size of the database file and of the
// selected engine's model folder. The database totals and the folder size are taken on a
// pool thread; the cards change when they arrive. Main thread.

#include "core/AppSettings.h"
#include "dictionary/CorrectionStore.h"
#include "history/HistoryStore.h"

#include <QLocale>
#include <QString>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

class QLabel;
class QPushButton;
class QTimer;

// The texts the cards show, from the values they show.
namespace DashboardFormat {
// 999 → "999", 1234 → "1.2k", 2500000 → "2.5M".
QString compactNumber(std::int64_t n);
// Whole seconds: "59 сек", "1м 1с", "1ч 2м".
QString duration(double seconds);
// The date in the locale's medium style ("14 дек. 2026 г." in Russian).
QString date(std::chrono::system_clock::time_point when, const QLocale& locale = QLocale());
// A file size in decimal units, as file managers count: "0 байт", "12 КБ", "8.4 МБ", "1.6 ГБ".
QString bytes(std::int64_t count);
// How many times faster than real time recognition ran: "5.0×"; "—" before any recognition.
QString averageSpeed(double audioSeconds, std::int64_t processingMs);
// The share of fuzzy substitutions in percent, rounded; 0 when there were none at all.
std::int64_t fuzzyShare(std::int64_t total, std::int64_t fuzzy);
// A model's display name up to " (": "large-v3-turbo, 4-bit". A stored Whisper name that
// names no known model comes back unchanged.
QString shortModelName(STTEngine engine, const std::string& modelName);
// The hold key as the settings list names it ("Fn (удержание)", "Правый Alt / AltGr
// (удержание)" …); Fn for anything else, and Right Control in its place when no keyboard
// reports an Fn key (the key really watched).
QString hotkeyLabel(const std::string& raw, bool fnReported = true);

struct NextLoad {
    QString value;
    QString subtitle;
    bool operator==(const NextLoad&) const = default;
};
// Models load here straight from their files: the first load is long only while the model
// has still to be fetched from the hub.
NextLoad nextModelLoad(bool modelOnDisk);
}  // namespace DashboardFormat

// Where the selected engine keeps its model: the Parakeet set's folder, or the local folder
// of the Whisper choice's repository (the first one present of its repositories; a name no
// choice has stands for the default choice).
std::filesystem::path defaultModelFolder(STTEngine engine, const std::string& modelName);
// The space the regular files below `folder` take on disk (their allocated blocks); 0 when
// the folder cannot be read. Blocks; any thread.
std::int64_t folderAllocatedBytes(const std::filesystem::path& folder);

class DashboardPage : public QWidget {
    Q_OBJECT

public:
    static constexpr int kRefreshMs = 5000;

    struct Sources {
        AppSettings& settings;
        CorrectionStore& corrections;
        HistoryStore& history;
        // Any thread. Tests point it at a folder of their own.
        std::function<std::filesystem::path(STTEngine, const std::string& modelName)> modelFolder =
            defaultModelFolder;
        // Whether a keyboard reports Fn; without one the Fn setting watches Right Control.
        std::function<bool()> fnKeyReported = [] { return true; };
        // The hold-to-talk key as the desktop bound it (global-shortcuts portal); empty where
        // the setting chooses the key.
        std::function<std::string()> boundTrigger = [] { return std::string(); };
        // Whether the key is heard in other applications at all; where it is not, the card
        // says so and points at `quillo toggle`.
        std::function<bool()> keyHeard = [] { return true; };
        // Why history and dictionary are off, shown under the heading while the history store
        // is; empty: a plain line saying so.
        QString offNote = {};
    };

    explicit DashboardPage(Sources sources, QWidget* parent = nullptr);
    ~DashboardPage() override;

    // Takes the figures again; the cards change once they are in (reloaded()). A reload asked
    // for while one runs is done after it, once.
    void reload();

    // What a card shows now; empty for a title no card has.
    QString cardValue(const QString& title) const;
    QString cardSubtitle(const QString& title) const;
    QWidget* card(const QString& title) const;
    QPushButton* refreshButton() const { return refresh_; }
    // The line under the heading while history and dictionary are off; null while they are on.
    QLabel* offLine() const { return offLine_; }

signals:
    void reloaded();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct Figures;
    class Card;
    void display(const Figures& figures);
    void setCard(const QString& title, const QString& value, const QString& subtitle = {});

    Sources sources_;
    std::map<QString, Card*> cards_;
    QPushButton* refresh_ = nullptr;
    QLabel* offLine_ = nullptr;
    QTimer* timer_ = nullptr;
    bool running_ = false;
    bool again_ = false;
};
