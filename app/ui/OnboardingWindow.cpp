/*
 * Builds the onboarding window and keeps it in step with the system checks. The constructor lays
 * out four OnboardingStep rows with their buttons and notes. It wires button clicks, the
 * SystemStatus and AppSettings change signals and a one-second timer so they end in refresh() or
 * update(). refresh() asks SystemStatus to check again, probes the hotkey event tap and, on forced
 * rounds, restarts the key monitor. update() then reads the latest SystemReport and sets every
 * badge, button and note from it. The timer runs only between showEvent and hideEvent, and
 * finish() closes the window only once the microphone is granted.
 */
#include "ui/OnboardingWindow.h"

#include "Common/DebugLog.h"
#include "Sonabel/Sonabel.h"
#include "Tessaro/DownloadUtils.h"
#include "core/AppController.h"
#include "core/ShortcutFallback.h"
#include "core/TranscriberSelector.h"
#include "platform/linux/SessionType.h"
#include "transcription/ParakeetTranscriber.h"
#include "ui/Symbols.h"
#include "ui/Toasts.h"

#include <QCoreApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The check mark's points in Badge::paintEvent are laid out inside this 26-pixel square, so a new
// size needs them rescaled too.
constexpr int kBadgeSize = 26;
const QColor kGreen(0x2e, 0xa0, 0x43);
const QColor kOrange(0xc8, 0x6a, 0x00);

// A grey, wrapping, mouse-selectable note that starts hidden; update() and the failure handler
// decide when each one is shown.
QLabel* note(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setForegroundRole(QPalette::PlaceholderText);
    label->hide();
    return label;
}

// A folder as the user knows it: the home folder written "~".
QString homeRelative(const std::filesystem::path& folder) {
    // Replaces the home prefix only on a whole path component: with home "/home/u",
    // "/home/u/.cache/m" becomes "~/.cache/m/", while "/home/user2/m" is left as it is.
    QString text = QString::fromStdString(folder.string());
    const QString home = QDir::homePath();
    if (!home.isEmpty() && (text == home || text.startsWith(home + QLatin1Char('/')))) {
        text = QStringLiteral("~") + text.mid(home.size());
    }
    // A trailing slash is always added so the text reads as a folder, e.g. "~" becomes "~/".
    return text.endsWith(QLatin1Char('/')) ? text : text + QLatin1Char('/');
}

}  // namespace

// Text for the model step. Parakeet downloads into the Tessaro models folder under the model id,
// and its size is added only when known. Whisper downloads into the Sonabel download base under
// "models" and the first repository of the chosen source.
QString modelDownloadText(STTEngine engine, WhisperModelChoice whisperModel,
                          std::optional<std::int64_t> downloadBytes) {
    // With no downloadBytes the size part is an empty string, so the sentence simply has no
    // parenthesis.
    if (engine == STTEngine::parakeet) {
        const QString size = downloadBytes
                                 ? QStringLiteral(" (%1)").arg(downloadSizeText(*downloadBytes))
                                 : QString();
        return QCoreApplication::translate("OnboardingWindow",
                                           "При первом запуске Tessaro скачает %1%2 в %3.")
            .arg(QString::fromLatin1(ParakeetTranscriber::kModelId), size,
                 homeRelative(tessaro::DownloadUtils::defaultModelsDirectory() /
                              ParakeetTranscriber::kModelId));
    }
    // The Whisper names carry the size of the files they select.
    const WhisperModelSource source = whisperModelSource(whisperModel);
    // front() relies on the chosen Whisper source naming at least one repository.
    const std::filesystem::path folder = sonabel::Sonabel::defaultDownloadBase() / "models" /
                                         std::string(source.repositories.front());
    return QCoreApplication::translate("OnboardingWindow",
                                       "При первом запуске Sonabel скачает %1 в %2.")
        .arg(displayText(whisperModel), homeRelative(folder));
}

// ---- OnboardingStep ----

class OnboardingStep::Badge : public QWidget {
public:
    Badge(int number, QWidget* parent) : QWidget(parent), number_(number) {
        setFixedSize(kBadgeSize, kBadgeSize);
    }
    void setDone(bool done) {
        done_ = done;
        update();
    }

protected:
    // Draws a filled disc over the whole square. A done step gets a green disc with a white check
    // mark and returns early. Otherwise a faint grey disc carries the step number in bold
    // window-text colour.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        QColor grey = palette().color(QPalette::PlaceholderText);
        // The placeholder colour at a quarter opacity keeps the disc light enough for the number
        // drawn over it to stay readable.
        grey.setAlphaF(0.25);
        p.setBrush(done_ ? kGreen : grey);
        p.drawEllipse(rect());
        if (done_) {
            QPen pen(Qt::white, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
            p.setPen(pen);
            p.setBrush(Qt::NoBrush);
            const QPointF path[] = {{7.5, 13.5}, {11.5, 17.5}, {18.5, 9.0}};
            p.drawPolyline(path, 3);
            return;
        }
        QFont font = p.font();
        font.setBold(true);
        p.setFont(font);
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(rect(), Qt::AlignCenter, QString::number(number_));
    }

private:
    int number_;
    bool done_ = false;
};

// The badge sits top-aligned at the left. The column beside it holds a bold heading at 1.1 times
// the size, the grey description, and content_, where the window adds the step's own controls.
OnboardingStep::OnboardingStep(int number, const QString& title, const QString& description,
                               QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    badge_ = new Badge(number, this);
    row->addWidget(badge_, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    auto* heading = new QLabel(title, this);
    QFont font = heading->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.1);
    heading->setFont(font);
    column->addWidget(heading);
    description_ = new QLabel(description, this);
    description_->setWordWrap(true);
    description_->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(description_);
    content_ = new QVBoxLayout;
    content_->setSpacing(6);
    column->addLayout(content_);
    row->addLayout(column, 1);
}

// Keeps the flag for done() and has the badge repaint itself in the new state.
void OnboardingStep::setDone(bool done) {
    done_ = done;
    badge_->setDone(done);
}

void OnboardingStep::setDescription(const QString& text) {
    description_->setText(text);
}

// ---- OnboardingWindow ----

OnboardingWindow::OnboardingWindow(Services services, QWidget* parent)
    : QWidget(parent), s_(services) {
    setWindowTitle(QCoreApplication::translate("OnboardingWindow", "Quillo — начальная настройка"));
    setMinimumSize(560, 560);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);

    auto* title = new QLabel(
        QCoreApplication::translate("OnboardingWindow", "Добро пожаловать в Quillo"), this);
    QFont big = title->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 1.55);
    title->setFont(big);
    column->addWidget(title);
    auto* intro =
        new QLabel(QCoreApplication::translate(
                       "OnboardingWindow",
                       "Локальная диктовка для Linux. Голос → текст с пунктуацией, без облака, с "
                       "обучаемым словарём правок."),
                   this);
    intro->setWordWrap(true);
    column->addWidget(intro);

    // Puts the given buttons in a left-aligned row, followed by a stretch, inside the step's
    // content area.
    auto buttonRow = [](OnboardingStep* step, std::initializer_list<QPushButton*> buttons) {
        auto* row = new QHBoxLayout;
        for (QPushButton* b : buttons) {
            row->addWidget(b);
        }
        row->addStretch(1);
        step->content()->addLayout(row);
    };

    steps_[0] = new OnboardingStep(
        1, QCoreApplication::translate("OnboardingWindow", "Микрофон"),
        QCoreApplication::translate("OnboardingWindow", "Нужен для записи голоса."), this);
    micButton_ = new QPushButton(
        QCoreApplication::translate("OnboardingWindow", "Запросить доступ"), steps_[0]);
    micButton_->setObjectName(QStringLiteral("requestMicrophone"));
    micButton_->setAutoDefault(false);
    buttonRow(steps_[0], {micButton_});
    micNote_ = note(steps_[0]);
    steps_[0]->content()->addWidget(micNote_);
    // Asking means trying again: the sound server has no prompt to show.
    connect(micButton_, &QPushButton::clicked, this, [this] { refresh(true); });

    steps_[1] = new OnboardingStep(
        2, QStringLiteral("Accessibility"),
        QCoreApplication::translate(
            "OnboardingWindow",
            "Нужен и для глобального слежения за клавишей записи, и для авто-вставки "
            "текста в активное "
            "приложение: служба доступности (AT-SPI) и источник глобальных клавиш."),
        this);
    accessibilityButton_ =
        new QPushButton(QCoreApplication::translate("OnboardingWindow", "Включить"), steps_[1]);
    accessibilityButton_->setObjectName(QStringLiteral("enableAccessibility"));
    accessibilityButton_->setAutoDefault(false);
    buttonRow(steps_[1], {accessibilityButton_});
    accessibilityNote_ = note(steps_[1]);
    steps_[1]->content()->addWidget(accessibilityNote_);
    keyWarning_ = new QLabel(steps_[1]);
    keyWarning_->setWordWrap(true);
    keyWarning_->setTextFormat(Qt::RichText);
    QFont small = keyWarning_->font();
    small.setPointSizeF(small.pointSizeF() * 0.92);
    keyWarning_->setFont(small);
    QPalette warn = keyWarning_->palette();
    warn.setColor(QPalette::WindowText, kOrange);
    keyWarning_->setPalette(warn);
    keyWarning_->hide();
    steps_[1]->content()->addWidget(keyWarning_);
    // The button disables itself until the next update(), which enables it again only while the
    // bus is still off and no check is running.
    connect(accessibilityButton_, &QPushButton::clicked, this, [this] {
        accessibilityButton_->setEnabled(false);
        s_.system.enableAccessibility();
    });
    // The reason stays visible until the next update() with a known report, which overwrites this
    // note with the bus and key-source lines.
    connect(&s_.system, &SystemStatus::accessibilityFailed, this, [this](const QString& why) {
        accessibilityNote_->setText(
            QCoreApplication::translate("OnboardingWindow", "Не удалось включить: ") + why);
        accessibilityNote_->show();
    });

    steps_[2] = new OnboardingStep(
        3, QCoreApplication::translate("OnboardingWindow", "Вставка текста"),
        QCoreApplication::translate("OnboardingWindow",
                                    "Нужна для надёжной авто-вставки текста через Ctrl+V в "
                                    "любое приложение: расширение XTest "
                                    "сервера X11 или программа xdotool (запасной путь)."),
        this);
    pasteNote_ = note(steps_[2]);
    pasteNote_->setObjectName(QStringLiteral("pastePathNote"));
    steps_[2]->content()->addWidget(pasteNote_);

    // The model step starts with no description; update() fills it in from the current engine and
    // model.
    steps_[3] = new OnboardingStep(
        4, QCoreApplication::translate("OnboardingWindow", "Скачивание модели"), QString(), this);

    for (OnboardingStep* step : steps_) {
        column->addWidget(step);
    }
    column->addStretch(1);

    auto* bottom = new QHBoxLayout;
    auto* again =
        new QPushButton(QCoreApplication::translate("OnboardingWindow", "Проверить заново"), this);
    again->setObjectName(QStringLiteral("checkAgain"));
    again->setAutoDefault(false);
    bottom->addWidget(again);
    bottom->addStretch(1);
    // "Готово" stays disabled until update() sees the microphone granted.
    done_ = new QPushButton(QCoreApplication::translate("OnboardingWindow", "Готово"), this);
    done_->setObjectName(QStringLiteral("done"));
    done_->setDefault(true);
    done_->setEnabled(false);
    bottom->addWidget(done_);
    column->addLayout(bottom);
    connect(again, &QPushButton::clicked, this, [this] { refresh(true); });
    connect(done_, &QPushButton::clicked, this, &OnboardingWindow::finish);

    // A status change only redraws from the latest report without starting new checks, and a
    // settings change redraws so the model step follows the chosen engine.
    connect(&s_.system, &SystemStatus::changed, this, &OnboardingWindow::update);
    connect(&s_.settings, &AppSettings::changed, this, [this] { update(); });
    // Each timer tick makes a cheap, unforced round; showEvent starts the timer and hideEvent
    // stops it.
    timer_.setInterval(kRefreshMs);
    connect(&timer_, &QTimer::timeout, this, [this] { refresh(false); });
    update();
}

OnboardingWindow::~OnboardingWindow() = default;

// A report with no capture result yet counts as not granted.
bool OnboardingWindow::micGranted() const {
    const auto& capture = s_.system.report().capture;
    return capture && capture->accepted;
}

void OnboardingWindow::refresh(bool force) {
    // Once granted, the cheap rounds leave the microphone alone; until then each one tries it,
    // so a microphone allowed meanwhile turns the step green within a second.
    s_.system.refresh(force || !micGranted());
    // The event tap is probed on every round, forced or not, so keysOk in update() follows it
    // within a second.
    tapOk_ = s_.hotkeys.canCreateEventTap();
    if (force && tapOk_) {
        // A raw hotkey value that doesn't parse falls back to HotkeyKind::fn.
        s_.hotkeys.start(hotkeyKindFromRaw(s_.settings.hotkeyRaw()).value_or(HotkeyKind::fn));
    }
    update();
}

void OnboardingWindow::update() {
    const SystemReport& report = s_.system.report();

    const bool mic = micGranted();
    steps_[0]->setDone(mic);
    micButton_->setText(mic ? QCoreApplication::translate("OnboardingWindow", "Разрешено")
                            : QCoreApplication::translate("OnboardingWindow", "Запросить доступ"));
    micButton_->setEnabled(!mic);
    const StatusLine micLine = microphoneLine(report);
    // The note appears only after a capture attempt has produced a result and the microphone is
    // not granted, so it never explains a result that doesn't exist yet.
    micNote_->setVisible(!mic && report.capture.has_value());
    micNote_->setText(micLine.text);
    // The microphone is the only step "Готово" depends on.
    done_->setEnabled(mic);

    const StatusLine bus = accessibilityLine(report);
    const bool busOn = report.accessibility.busEnabled.value_or(false);
    const GlobalKeyAccess access = s_.keyMonitors.globalAccess();
    // Global keys count as working only when the event tap can be created and the key monitors
    // report some global access.
    const bool keysOk = tapOk_ && access != GlobalKeyAccess::unavailable;
    const bool accessibilityDone = busOn && keysOk;
    steps_[1]->setDone(accessibilityDone);
    accessibilityButton_->setText(
        accessibilityDone ? QCoreApplication::translate("OnboardingWindow", "Разрешено")
                          : QCoreApplication::translate("OnboardingWindow", "Включить"));
    // Button cases: with the bus off it reads "Включить" and is clickable unless a check is
    // running. With the step done it stays visible, reads "Разрешено" and is disabled. With the
    // bus on but keys missing it is hidden, and keyWarning_ explains the gap.
    accessibilityButton_->setEnabled(!busOn && !s_.system.checking());
    accessibilityButton_->setVisible(!busOn || accessibilityDone);
    // Until the first report is known, the note keeps whatever it showed before, such as a failure
    // reason.
    if (report.known) {
        const StatusLine keys = keySourceLine(access, s_.keyMonitors.globalSourceName(), report,
                                              s_.keyMonitors.globalKeyRefused());
        accessibilityNote_->setText(
            QCoreApplication::translate("OnboardingWindow",
                                        "Служба доступности: %1.\nГлобальная клавиша: %2")
                .arg(bus.text, keys.text));
        accessibilityNote_->show();
    }
    // The bus is on, yet the key is not heard in other applications: say what is missing.
    const ShortcutFallback fallback = ShortcutFallback::assess(
        keysOk ? access : GlobalKeyAccess::unavailable, currentSession().wayland());
    // The fallback advice is escaped before it goes into the rich-text label, so its characters
    // cannot be read as markup.
    if (busOn && fallback.needed) {
        // What the key source lacks is in the note above; this adds the way round it.
        keyWarning_->setText(
            QCoreApplication::translate(
                "OnboardingWindow",
                "<b>⚠︎ Служба доступности включена, но "
                "клавиша "
                "записи не слышна в других "
                "приложениях.</b><br>%1")
                .arg(QString::fromStdString(fallback.advice()).toHtmlEscaped()));
        keyWarning_->show();
    } else {
        keyWarning_->hide();
    }

    const bool paste = report.known && report.pastePath.usable();
    steps_[2]->setDone(paste);
    pasteNote_->setText(pastePathLine(report).text);
    // The X11 ways (XTest, xdotool) are not how a Wayland session pastes; the Wayland note
    // below says what is.
    pasteNote_->setVisible(report.known && !currentSession().wayland());

    // A model name that doesn't parse falls back to largeV3TurboQuantized, matching what the
    // description then shows.
    const STTEngine engine = s_.settings.sttEngine();
    steps_[3]->setDescription(
        modelDownloadText(engine,
                          whisperModelChoiceFromRaw(s_.settings.modelName())
                              .value_or(WhisperModelChoice::largeV3TurboQuantized),
                          s_.engines.transcriber(engine).downloadBytes()));
}

void OnboardingWindow::finish() {
    // Same guard as the button's enabled state, for a call that reaches here some other way.
    if (!micGranted()) {
        return;
    }
    DebugLog::log("App: onboarding finished");
    // Onboarding is recorded as done before finished() is emitted, so any handler of the signal
    // already sees it dismissed.
    s_.controller.dismissOnboarding();
    emit finished();
    close();
}

void OnboardingWindow::keyPressEvent(QKeyEvent* event) {
    // Return is "Готово" wherever the focus is, and only while it may be pressed.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (done_->isEnabled()) {
            done_->click();
        }
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void OnboardingWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Each showing starts with a forced round: a microphone capture and a key-monitor restart when
    // the tap works.
    refresh(true);
    timer_.start();
}

void OnboardingWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Stopping the timer ends all periodic checks while the window is hidden.
    timer_.stop();
}
