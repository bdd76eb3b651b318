/*
 * Fills a dashboard of statistic cards, grouped into sections, from lifetime counters in the
 * settings and from the dictionary and history stores. reload() captures the settings it needs on
 * the main thread, gathers the store statistics and disk sizes on a pool thread through
 * runInBackground, and hands the resulting Figures to display(), which formats each value with the
 * DashboardFormat helpers. display() finds each card by its translated title in cards_. Only one
 * read runs at a time: a reload asked for meanwhile sets again_ and runs once the current result
 * is shown. The timer repeats reloads only while the page is visible.
 */
#include "ui/DashboardPage.h"

#include "Sonabel/Sonabel.h"
#include "Tessaro/AsrModels.h"
#include "transcription/ParakeetTranscriber.h"
#include "ui/Background.h"
#include "ui/ErrorBox.h"
#include "ui/LocaleFormats.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace DashboardFormat {

// Below 1000 the number is shown whole; above, with one decimal and a k or M suffix, e.g. 15320
// gives "15.3k" and 2500000 gives "2.5M".
QString compactNumber(std::int64_t n) {
    if (n < 1000) {
        return QString::number(n);
    }
    if (n < 1000000) {
        return QString::asprintf("%.1fk", static_cast<double>(n) / 1000.0);
    }
    return QString::asprintf("%.1fM", static_cast<double>(n) / 1000000.0);
}

QString duration(double seconds) {
    // Negative, NaN and infinite inputs count as 0 seconds; the fraction is dropped. For example,
    // 75 s reads "1м 15с", and 3725 s reads "1ч 2м" (3725 / 3600 = 1, then 125 / 60 = 2).
    const auto s = static_cast<std::int64_t>(std::isfinite(seconds) && seconds > 0 ? seconds : 0);
    if (s < 60) {
        return QCoreApplication::translate("DashboardPage", "%1 сек").arg(s);
    }
    if (s < 3600) {
        return QCoreApplication::translate("DashboardPage", "%1м %2с").arg(s / 60).arg(s % 60);
    }
    return QCoreApplication::translate("DashboardPage", "%1ч %2м")
        .arg(s / 3600)
        .arg((s % 3600) / 60);
}

// The instant is turned into a date in the local time zone, and the time of day is dropped before
// formatting with the locale's medium date format.
QString date(std::chrono::system_clock::time_point when, const QLocale& locale) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch());
    const QDate day = QDateTime::fromMSecsSinceEpoch(ms.count()).date();
    return locale.toString(day, mediumDateFormat(locale));
}

QString bytes(std::int64_t count) {
    // Small counts use the translated plural form; a negative count shows as 0. Larger counts step
    // by 1000, not 1024.
    if (count < 1000) {
        const int n = count > 0 ? int(count) : 0;
        return QCoreApplication::translate("DashboardPage", "%n байт", "", n);
    }
    static const char* const units[] = {
        QT_TRANSLATE_NOOP("DashboardPage", "КБ"), QT_TRANSLATE_NOOP("DashboardPage", "МБ"),
        QT_TRANSLATE_NOOP("DashboardPage", "ГБ"), QT_TRANSLATE_NOOP("DashboardPage", "ТБ")};
    double value = static_cast<double>(count);
    int unit = -1;
    // Compared after rounding, so that 999 999 bytes read "1.0 МБ", not "1000 КБ".
    while (std::llround(value) >= 1000 && unit < 3) {
        value /= 1000;
        ++unit;
    }
    // The loop has run at least once because count is at least 1000 here, so unit is between 0 and
    // 3. At ТБ it stops dividing, so larger sizes show as more than 1000 ТБ.
    const QString unitName = QCoreApplication::translate("DashboardPage", units[unit]);
    // One decimal while it says something (8.4 МБ), none once the number is large (652 МБ).
    if (value < 10 && unit > 0) {
        return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(unitName);
    }
    return QStringLiteral("%1 %2").arg(std::llround(value)).arg(unitName);
}

// Seconds of audio per second of processing: 120 s of audio processed in 30000 ms gives "4.0×". A
// zero or negative time shows a dash instead of dividing by zero.
QString averageSpeed(double audioSeconds, std::int64_t processingMs) {
    if (processingMs <= 0) {
        return QStringLiteral("—");
    }
    return QString::asprintf("%.1f×", audioSeconds / (static_cast<double>(processingMs) / 1000.0));
}

// The fuzzy count as a rounded percentage of the total, e.g. 3 of 8 gives 37.5, rounded to 38.
// With no total it returns 0.
std::int64_t fuzzyShare(std::int64_t total, std::int64_t fuzzy) {
    if (total <= 0) {
        return 0;
    }
    return std::llround(static_cast<double>(fuzzy) / static_cast<double>(total) * 100.0);
}

// Known engines and models are cut before their first " (", which drops the bracketed note from
// the display text. When there is no " (", indexOf gives -1 and left() keeps the whole string. An
// unknown Whisper name is shown as it is stored.
QString shortModelName(STTEngine engine, const std::string& modelName) {
    QString name;
    if (engine == STTEngine::parakeet) {
        name = displayText(STTEngine::parakeet);
    } else if (const auto choice = whisperModelChoiceFromRaw(modelName)) {
        name = displayText(*choice);
    } else {
        return QString::fromStdString(modelName);
    }
    return name.left(name.indexOf(QStringLiteral(" (")));
}

// An unrecognised stored hotkey is labelled as the fn key.
QString hotkeyLabel(const std::string& raw, bool fnReported) {
    return hotkeyOptionLabel(hotkeyKindFromRaw(raw).value_or(HotkeyKind::fn), fnReported);
}

// Whether the model is on disk is the caller's decision; display() passes whether the model folder
// takes any space.
NextLoad nextModelLoad(bool modelOnDisk) {
    if (!modelOnDisk) {
        return {QCoreApplication::translate("DashboardPage", "Долгая"),
                QCoreApplication::translate(
                    "DashboardPage",
                    "Модель ещё не скачана — в первый раз она загрузится из хаба моделей")};
    }
    return {QCoreApplication::translate("DashboardPage", "Быстрая (~3 сек)"),
            QCoreApplication::translate(
                "DashboardPage", "Модель уже на диске — чтение с диска займёт несколько секунд")};
}

}  // namespace DashboardFormat

// Parakeet uses its fixed v3 cache directory. For Whisper, the first of the choice's repositories
// whose folder exists under the download base's "models" is chosen. When none exists, the first
// repository's path is returned, so front() needs the list to be non-empty.
fs::path defaultModelFolder(STTEngine engine, const std::string& modelName) {
    if (engine == STTEngine::parakeet) {
        return tessaro::AsrModels::defaultCacheDirectory(tessaro::AsrModelVersion::v3);
    }
    const fs::path models = sonabel::Sonabel::defaultDownloadBase() / "models";
    // A name no choice has loads as the default choice, as the settings read it.
    const auto choice =
        whisperModelChoiceFromRaw(modelName).value_or(WhisperModelChoice::largeV3TurboQuantized);
    const auto repositories = whisperModelSource(choice).repositories;
    for (std::string_view repository : repositories) {
        std::error_code error;
        if (fs::is_directory(models / repository, error)) {
            return models / repository;
        }
    }
    return models / repositories.front();
}

// Counts the space the files take on disk (allocated 512-byte blocks), not their lengths. A folder
// that is missing or cannot be opened gives 0. Folders that deny permission are skipped, and an
// error during the walk ends it, keeping the total gathered so far.
std::int64_t folderAllocatedBytes(const fs::path& folder) {
    std::error_code error;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied,
                                        error);
    if (error) {
        return 0;
    }
    std::int64_t total = 0;
    // increment(error) reports failures through the error code instead of throwing, which lets the
    // loop stop quietly.
    for (const fs::recursive_directory_iterator end; it != end; it.increment(error)) {
        if (error) {
            break;
        }
        std::error_code typeError;
        // Only regular files count; directories and other entries add nothing themselves.
        if (!it->is_regular_file(typeError)) {
            continue;
        }
        struct stat info {};
        if (::stat(it->path().c_str(), &info) == 0) {
            total += static_cast<std::int64_t>(info.st_blocks) * 512;
        }
    }
    return total;
}

// ---- The page ----

struct DashboardPage::Figures {
    // The results of one background read: store statistics and the two sizes in bytes.
    CorrectionStore::Stats dictionary;
    HistoryStats history;
    std::int64_t databaseBytes = 0;
    std::int64_t modelBytes = 0;
    // What the figures were taken for, so that a settings change during the read is not
    // shown with the older folder's size.
    STTEngine engine = STTEngine::parakeet;
    std::string modelName;
};

// One statistic: a small icon and title, the value large, an optional note below.
class DashboardPage::Card : public QWidget {
public:
    // The icon is shown only when the current theme provides it. The title is small and faint, the
    // value large and demi-bold, and the subtitle stays hidden until set() gives it text.
    Card(const QString& title, const QString& icon, QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_StyledBackground, false);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(14, 12, 14, 12);
        column->setSpacing(4);

        auto* head = new QHBoxLayout;
        head->setSpacing(6);
        const QIcon symbol = QIcon::fromTheme(icon);
        if (!symbol.isNull()) {
            auto* iconLabel = new QLabel(this);
            iconLabel->setPixmap(symbol.pixmap(14, 14));
            iconLabel->setFixedSize(14, 14);
            head->addWidget(iconLabel);
        }
        title_ = new QLabel(title, this);
        QFont small = title_->font();
        small.setPixelSize(12);
        title_->setFont(small);
        title_->setStyleSheet(QStringLiteral("color: palette(placeholder-text);"));
        head->addWidget(title_, 1);
        column->addLayout(head);

        value_ = new QLabel(this);
        // A minimum width of 1 lets the label be narrower than its text, so a long value does not
        // widen the card and fitValue() can shrink it instead.
        value_->setMinimumWidth(1);
        valueFont_ = value_->font();
        valueFont_.setPixelSize(kValuePx);
        valueFont_.setWeight(QFont::DemiBold);
        value_->setFont(valueFont_);
        column->addWidget(value_);

        subtitle_ = new QLabel(this);
        subtitle_->setWordWrap(true);
        QFont tiny = subtitle_->font();
        tiny.setPixelSize(11);
        subtitle_->setFont(tiny);
        QPalette faint = subtitle_->palette();
        QColor text = faint.color(QPalette::WindowText);
        text.setAlphaF(0.5f);
        faint.setColor(QPalette::WindowText, text);
        subtitle_->setPalette(faint);
        subtitle_->hide();
        column->addWidget(subtitle_);
        column->addStretch(1);
    }

    void setTitle(const QString& title) { title_->setText(title); }
    QString value() const { return value_->text(); }
    // Empty while the subtitle is hidden, so a cleared note reads as none even if the label keeps
    // old text.
    QString subtitle() const { return subtitle_->isHidden() ? QString() : subtitle_->text(); }

    // An empty subtitle hides the note line. The value font is refitted for the new text.
    void set(const QString& value, const QString& subtitle) {
        value_->setText(value);
        subtitle_->setText(subtitle);
        subtitle_->setVisible(!subtitle.isEmpty());
        fitValue();
    }

protected:
    // Draws a faint translucent grey rounded rectangle as the card's background, instead of the
    // styled background switched off in the constructor.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(128, 128, 128, 20));
        painter.drawRoundedRect(QRectF(rect()), 10, 10);
    }

    // The room for the value changes with the width, so the font is fitted again.
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        fitValue();
    }

private:
    static constexpr int kValuePx = 22;

    // A long value shrinks down to 60 % of its size before it is cut.
    void fitValue() {
        const int room = value_->width();
        QFont font = valueFont_;
        // Each attempt starts from valueFont_, so a value that got shorter grows back to full
        // size. The lower bound is 22 × 6 / 10 = 13 px. When even 13 px is too wide, the loop ends
        // with the font at 13 px and the label cuts the text.
        for (int px = kValuePx; px >= kValuePx * 6 / 10; --px) {
            font.setPixelSize(px);
            if (QFontMetrics(font).horizontalAdvance(value_->text()) <= room) {
                break;
            }
        }
        value_->setFont(font);
    }

    QLabel* title_;
    QLabel* value_;
    QLabel* subtitle_;
    QFont valueFont_;
};

namespace {

// Titles and icons are untranslated source strings, translated where they are used. The icon is a
// theme icon name.
struct CardSpec {
    const char* title;
    const char* icon;
};

struct SectionSpec {
    const char* heading;
    std::vector<CardSpec> cards;
};

// Card titles are fixed, except the disk card of the model, which names the selected engine;
// it is found under its Whisper title.
constexpr const char* kModelDiskCard = QT_TRANSLATE_NOOP("DashboardPage", "Модель Whisper");

// The order here is the page's layout: sections from top to bottom, and cards three to a row, left
// to right. The "Hotkey" title is never translated, and display() looks it up by that literal.
const std::vector<SectionSpec>& sections() {
    static const std::vector<SectionSpec> all = {
        {QT_TRANSLATE_NOOP("DashboardPage", "Распознавание"),
         {{QT_TRANSLATE_NOOP("DashboardPage", "Всего расшифровок"), "audio-x-generic-symbolic"},
          {QT_TRANSLATE_NOOP("DashboardPage", "Распознано символов"),
           "format-justify-left-symbolic"},
          {QT_TRANSLATE_NOOP("DashboardPage", "Записано аудио"), "document-open-recent-symbolic"},
          {QT_TRANSLATE_NOOP("DashboardPage", "Сред. RTF"), "power-profile-performance-symbolic"},
          {QT_TRANSLATE_NOOP("DashboardPage", "Первая запись"), "appointment-new-symbolic"},
          {QT_TRANSLATE_NOOP("DashboardPage", "Последняя запись"), "x-office-calendar-symbolic"}}},
        {QT_TRANSLATE_NOOP("DashboardPage", "Словарь"),
         {{QT_TRANSLATE_NOOP("DashboardPage", "Всего записей"), "accessories-dictionary-symbolic"},
          {QT_TRANSLATE_NOOP("DashboardPage", "Активных"), "emblem-ok-symbolic"},
          {QT_TRANSLATE_NOOP("DashboardPage", "Подтверждений"), "starred-symbolic"},
          {QT_TRANSLATE_NOOP("DashboardPage", "Подстановок всего"),
           "media-playlist-shuffle-symbolic"},
          {QT_TRANSLATE_NOOP("DashboardPage", "Точных"), "object-select-symbolic"},
          {QT_TRANSLATE_NOOP("DashboardPage", "Нечётких (fuzzy)"),
           "tools-check-spelling-symbolic"}}},
        {QT_TRANSLATE_NOOP("DashboardPage", "Место на диске"),
         {{QT_TRANSLATE_NOOP("DashboardPage", "База данных"), "network-server-symbolic"},
          {kModelDiskCard, "computer-symbolic"},
          {QT_TRANSLATE_NOOP("DashboardPage", "Итого"), "drive-harddisk-symbolic"}}},
        {QT_TRANSLATE_NOOP("DashboardPage", "Настройки"),
         {{QT_TRANSLATE_NOOP("DashboardPage", "Модель"), "preferences-system-symbolic"},
          {"Hotkey", "input-keyboard-symbolic"},
          {QT_TRANSLATE_NOOP("DashboardPage", "Порог подтверждений"), "security-high-symbolic"},
          {QT_TRANSLATE_NOOP("DashboardPage", "Старт приложения"), "system-run-symbolic"},
          {QT_TRANSLATE_NOOP("DashboardPage", "Следующая загрузка модели"),
           "view-refresh-symbolic"}}},
    };
    return all;
}

// A missing value shows as a dash.
QString dashOr(const std::optional<QString>& text) {
    return text ? *text : QStringLiteral("—");
}

}  // namespace

// The page is a frameless scroll area holding one column of heading, optional notice, sections and
// footer.
DashboardPage::DashboardPage(Sources sources, QWidget* parent)
    : QWidget(parent), sources_(std::move(sources)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);

    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(10);

    auto* heading = new QLabel(QCoreApplication::translate("DashboardPage", "Дашборд"), content);
    QFont big = heading->font();
    big.setPixelSize(22);
    big.setBold(true);
    heading->setFont(big);
    column->addWidget(heading);
    // The notice appears only when the history store is unavailable. A note passed in through the
    // sources replaces the default text.
    if (!sources_.history.available()) {
        offLine_ = storageOffLine(
            sources_.offNote.isEmpty()
                ? QCoreApplication::translate(
                      "DashboardPage", "История и словарь выключены: файл истории не открылся.")
                : sources_.offNote,
            content);
        column->addWidget(offLine_);
    }

    for (const SectionSpec& section : sections()) {
        column->addSpacing(8);
        auto* title =
            new QLabel(QCoreApplication::translate("DashboardPage", section.heading), content);
        QFont headline = title->font();
        headline.setPixelSize(15);
        headline.setWeight(QFont::DemiBold);
        title->setFont(headline);
        column->addWidget(title);
        auto* grid = new QGridLayout;
        grid->setHorizontalSpacing(12);
        grid->setVerticalSpacing(12);
        // Three columns of equal stretch, matching the three cards per row placed below.
        for (int c = 0; c < 3; ++c) {
            grid->setColumnStretch(c, 1);
        }
        int index = 0;
        for (const CardSpec& spec : section.cards) {
            auto* card = new Card(QCoreApplication::translate("DashboardPage", spec.title),
                                  QString::fromLatin1(spec.icon), content);
            // Cards are keyed by translated title, so every lookup in display() and the card
            // accessors must translate the same source string.
            cards_[QCoreApplication::translate("DashboardPage", spec.title)] = card;
            grid->addWidget(card, index / 3, index % 3);
            ++index;
        }
        column->addLayout(grid);
    }

    column->addSpacing(8);
    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    refresh_ = new QPushButton(QCoreApplication::translate("DashboardPage", "Обновить"), content);
    // Extra width so the button does not hug its text.
    refresh_->setMinimumWidth(refresh_->sizeHint().width() + 16);
    footer->addWidget(refresh_);
    auto* note = new QLabel(
        QCoreApplication::translate("DashboardPage", "обновляется автоматически каждые 5 сек"),
        content);
    QFont tiny = note->font();
    tiny.setPixelSize(11);
    note->setFont(tiny);
    note->setStyleSheet(QStringLiteral("color: palette(placeholder-text);"));
    footer->addWidget(note);
    column->addLayout(footer);
    column->addStretch(1);
    scroll->setWidget(content);

    // Created stopped; showEvent starts it and hideEvent stops it.
    timer_ = new QTimer(this);
    timer_->setInterval(kRefreshMs);
    connect(timer_, &QTimer::timeout, this, &DashboardPage::reload);
    connect(refresh_, &QPushButton::clicked, this, &DashboardPage::reload);
}

DashboardPage::~DashboardPage() = default;

// A page being shown is updated at once rather than after the first interval.
void DashboardPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    reload();
    timer_->start();
}

// Stopping the timer does not cancel a read already running; its result is still shown when it
// returns.
void DashboardPage::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    timer_->stop();
}

// At most one read runs at a time. Any number of requests arriving during it collapse into one
// further reload.
void DashboardPage::reload() {
    if (running_) {
        again_ = true;
        return;
    }
    running_ = true;
    AppSettings& settings = sources_.settings;
    // Settings are read here on the main thread, and only the copied values travel into the
    // worker. The engine and model name are also stored in the figures, so the folder size shown
    // always belongs to the choice it was measured for.
    const std::int64_t minConfirmed = settings.minConfirmedToApply();
    const STTEngine engine = settings.sttEngine();
    const std::string modelName = settings.modelName();
    CorrectionStore* corrections = &sources_.corrections;
    HistoryStore* history = &sources_.history;
    // Without an open database the path is empty, and file_size fails, which gives 0.
    const fs::path databaseFile = history->db() ? history->db()->file() : fs::path();
    const auto modelFolder = sources_.modelFolder;
    runInBackground(
        this,
        [=] {
            Figures f;
            f.dictionary = corrections->stats(minConfirmed);
            f.history = history->stats();
            std::error_code error;
            const auto size = fs::file_size(databaseFile, error);
            f.databaseBytes = error ? 0 : static_cast<std::int64_t>(size);
            // The folder lookup from the sources runs on the worker with the engine and name
            // captured above, not with the current settings.
            f.modelBytes = folderAllocatedBytes(modelFolder(engine, modelName));
            f.engine = engine;
            f.modelName = modelName;
            return f;
        },
        [this](const Figures& figures) {
            // running_ is cleared before a queued reload is started, so that reload is not itself
            // queued again.
            running_ = false;
            display(figures);
            if (std::exchange(again_, false)) {
                reload();
            }
        });
}

void DashboardPage::setCard(const QString& title, const QString& value, const QString& subtitle) {
    if (auto it = cards_.find(title); it != cards_.end()) {
        it->second->set(value, subtitle);
    }
}

// Lifetime counters come straight from the settings at display time. Store statistics and sizes
// come from the figures read in the background.
void DashboardPage::display(const Figures& f) {
    using namespace DashboardFormat;
    const AppSettings& s = sources_.settings;

    setCard(QCoreApplication::translate("DashboardPage", "Всего расшифровок"),
            QString::number(s.lifetimeRecordsCount()));
    setCard(QCoreApplication::translate("DashboardPage", "Распознано символов"),
            compactNumber(s.lifetimeCharactersCount()));
    setCard(QCoreApplication::translate("DashboardPage", "Записано аудио"),
            duration(s.lifetimeAudioSeconds()));
    setCard(
        QCoreApplication::translate("DashboardPage", "Сред. RTF"),
        averageSpeed(s.lifetimeAudioSeconds(), s.lifetimeProcessingMs()),
        QCoreApplication::translate("DashboardPage", "во сколько раз быстрее реального времени"));
    std::optional<QString> first;
    // firstRecordAt is in seconds and is scaled to milliseconds. A value of 0 or below means no
    // record yet, and the card shows a dash.
    if (s.firstRecordAt() > 0) {
        first = date(std::chrono::system_clock::time_point(
            std::chrono::milliseconds(static_cast<std::int64_t>(s.firstRecordAt() * 1000))));
    }
    setCard(QCoreApplication::translate("DashboardPage", "Первая запись"), dashOr(first));
    setCard(QCoreApplication::translate("DashboardPage", "Последняя запись"),
            dashOr(f.history.lastAt ? std::optional(date(*f.history.lastAt)) : std::nullopt));

    // Exact substitutions are the total minus the fuzzy ones, floored at 0 so inconsistent
    // counters never show a negative number.
    const std::int64_t total = s.totalSubstitutions();
    const std::int64_t fuzzy = s.fuzzySubstitutions();
    setCard(QCoreApplication::translate("DashboardPage", "Всего записей"),
            QString::number(f.dictionary.totalEntries));
    setCard(QCoreApplication::translate("DashboardPage", "Активных"),
            QString::number(f.dictionary.activeEntries),
            QCoreApplication::translate("DashboardPage", "автоматически подставляются"));
    setCard(QCoreApplication::translate("DashboardPage", "Подтверждений"),
            QString::number(f.dictionary.totalConfirmations));
    setCard(QCoreApplication::translate("DashboardPage", "Подстановок всего"),
            QString::number(total),
            QCoreApplication::translate("DashboardPage", "слов заменено из словаря"));
    setCard(QCoreApplication::translate("DashboardPage", "Точных"),
            QString::number(std::max<std::int64_t>(total - fuzzy, 0)),
            QCoreApplication::translate("DashboardPage", "буква-в-букву"));
    setCard(QCoreApplication::translate("DashboardPage", "Нечётких (fuzzy)"),
            QString::number(fuzzy),
            total < 1 ? QCoreApplication::translate("DashboardPage", "пока ни одной")
                      : QCoreApplication::translate("DashboardPage", "%1% от всех")
                            .arg(fuzzyShare(total, fuzzy)));

    setCard(QCoreApplication::translate("DashboardPage", "База данных"), bytes(f.databaseBytes),
            QCoreApplication::translate("DashboardPage", "история + словарь"));
    const bool parakeet = f.engine == STTEngine::parakeet;
    // The card keeps its Whisper key in cards_ while its visible title follows the engine, so the
    // setCard call below still finds it. at() relies on the constructor having created this card.
    cards_.at(QCoreApplication::translate("DashboardPage", kModelDiskCard))
        ->setTitle(parakeet ? QCoreApplication::translate("DashboardPage", "Модель Parakeet")
                            : QCoreApplication::translate("DashboardPage", "Модель Whisper"));
    setCard(QCoreApplication::translate("DashboardPage", kModelDiskCard), bytes(f.modelBytes),
            parakeet ? QString::fromLatin1(ParakeetTranscriber::kModelId)
                     : QString::fromStdString(f.modelName));
    // The total is the sum of the database and model sizes, combined with saturatingAdd.
    setCard(QCoreApplication::translate("DashboardPage", "Итого"),
            bytes(saturatingAdd(f.databaseBytes, f.modelBytes)));

    setCard(QCoreApplication::translate("DashboardPage", "Модель"),
            shortModelName(f.engine, f.modelName));
    // Three cases. If the hotkey was never heard, the card says it does not work and how to bind
    // it. If the desktop bound a trigger, that trigger is shown as a hold key. Otherwise the card
    // shows the configured hotkey.
    if (!sources_.keyHeard()) {
        setCard(QStringLiteral("Hotkey"),
                QCoreApplication::translate("DashboardPage", "Не работает"),
                QCoreApplication::translate("DashboardPage",
                                            "назначьте сочетание для «quillo toggle»"));
    } else if (const std::string trigger = sources_.boundTrigger(); !trigger.empty()) {
        setCard(QStringLiteral("Hotkey"),
                QCoreApplication::translate("DashboardPage", "%1 (удержание)")
                    .arg(QString::fromStdString(trigger)),
                QCoreApplication::translate("DashboardPage", "назначена рабочим столом"));
    } else {
        setCard(QStringLiteral("Hotkey"), hotkeyLabel(s.hotkeyRaw(), sources_.fnKeyReported()));
    }
    setCard(QCoreApplication::translate("DashboardPage", "Порог подтверждений"),
            QString::number(s.minConfirmedToApply()),
            QCoreApplication::translate("DashboardPage", "сколько раз править до автоприменения"));
    setCard(QCoreApplication::translate("DashboardPage", "Старт приложения"),
            s.eagerLoad() ? QCoreApplication::translate("DashboardPage", "С прогревом")
                          : QStringLiteral("Lazy"),
            s.eagerLoad()
                ? QCoreApplication::translate("DashboardPage", "Модель грузится при запуске")
                : QCoreApplication::translate("DashboardPage", "Модель грузится по требованию"));
    // A model folder that is missing or empty counts as not downloaded, so the next load is
    // labelled slow.
    const NextLoad next = nextModelLoad(f.modelBytes > 0);
    setCard(QCoreApplication::translate("DashboardPage", "Следующая загрузка модели"), next.value,
            next.subtitle);
    // Emitted once, after every card has its new values.
    emit reloaded();
}

// An unknown title gives an empty string; the title must be the translated one.
QString DashboardPage::cardValue(const QString& title) const {
    const auto it = cards_.find(title);
    return it == cards_.end() ? QString() : it->second->value();
}

QString DashboardPage::cardSubtitle(const QString& title) const {
    const auto it = cards_.find(title);
    return it == cards_.end() ? QString() : it->second->subtitle();
}

// Returns nullptr for a title no card has.
QWidget* DashboardPage::card(const QString& title) const {
    const auto it = cards_.find(title);
    return it == cards_.end() ? nullptr : it->second;
}
