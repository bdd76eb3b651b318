/*
 * Chooses what each toast shows and builds the widgets that show it. Pure functions map model
 * state, download progress, paste outcomes, recording errors, learned corrections and damaged
 * storage to a ToastLook (symbol, colour, title, subtitle) or to plain texts and pixel heights,
 * with Russian source strings passed through QCoreApplication::translate. ToastCard paints the
 * translucent rounded background that StatusToast, ResultHUD and LearnedToast lay their rows on,
 * and HUDFrame wraps any content with a DismissControl whose ring counts down the frame's
 * duration. StatusToast and ResultHUD keep callbacks rather than values, so each refresh() asks
 * them again and the caller decides when a toast is brought up to date.
 */
#include "ui/Toasts.h"

#include "core/InterfaceLanguage.h"

#include <QCoreApplication>
#include <QDir>
#include <QEnterEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Gap between a toast widget's edge and its painted card; every layout on a card adds it to its
// own margins so content stays inside the rounded rectangle.
constexpr int kCardInset = 4;

QFont pixelFont(int pixels, QFont::Weight weight = QFont::Normal) {
    QFont font;
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

QString whiteAt(double opacity) {
    // Opacity becomes a 0–255 alpha for a style sheet: 0.7 gives lround(178.5) = 179.
    return QStringLiteral("color: rgba(255, 255, 255, %1);")
        .arg(static_cast<int>(std::lround(opacity * 255)));
}

QLabel* textLabel(const QString& text, int pixels, QFont::Weight weight, double opacity, bool wrap,
                  QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(pixelFont(pixels, weight));
    label->setStyleSheet(whiteAt(opacity));
    label->setWordWrap(wrap);
    // Plain text, so a dictated word or an error message that contains markup is shown literally.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel* symbolLabel(Symbol symbol, const QColor& color, int size, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(symbolPixmap(symbol, color, size));
    label->setFixedSize(size, size);
    return label;
}

int wholePercent(double progress) {
    // Truncates, so 0.999 shows as 99 and 100 appears only at exactly 1.0.
    return static_cast<int>(progress * 100);
}

const QColor kGreen(52, 199, 89);
const QColor kYellow(255, 204, 0);
const QColor kCyan(50, 173, 230);
const QColor kGray(142, 142, 147);

}  // namespace

// ---- Texts ----

QString downloadSizeText(std::int64_t bytes) {
    constexpr double mb = 1000.0 * 1000.0;
    // Decimal units: 1,500,000,000 bytes gives ~1.5 ГБ with one decimal, 650,000,000 gives ~650 МБ
    // rounded to whole megabytes.
    if (bytes >= 1000 * 1000 * 1000) {
        return QCoreApplication::translate("Toasts", "~%1 ГБ")
            .arg(static_cast<double>(bytes) / (1000 * mb), 0, 'f', 1);
    }
    return QCoreApplication::translate("Toasts", "~%1 МБ")
        .arg(std::lround(static_cast<double>(bytes) / mb));
}

ToastLook readyToastLook(const ModelState& state, const QString& hotkeyLabel,
                         std::optional<std::int64_t> downloadBytes) {
    const QColor white(Qt::white);
    // The first-run subtitle names the download size when it is known; the downloading and
    // not-loaded looks share it.
    const QString firstRun =
        downloadBytes
            ? QCoreApplication::translate("Toasts", "При первом запуске %1 из хаба моделей")
                  .arg(downloadSizeText(*downloadBytes))
            : QCoreApplication::translate("Toasts",
                                          "При первом запуске модель скачивается из хаба моделей");
    switch (state.kind) {
        case ModelState::Kind::downloading:
            return {Symbol::arrowDownCircle, white,
                    QCoreApplication::translate("Toasts", "Загрузка модели: %1%")
                        .arg(wholePercent(state.progress)),
                    firstRun};
        case ModelState::Kind::error:
            return {Symbol::exclamationmarkTriangleFill, kYellow,
                    QCoreApplication::translate("Toasts", "Ошибка загрузки модели: ") +
                        QString::fromStdString(state.message),
                    QCoreApplication::translate("Toasts",
                                                "Проверь интернет; модель кэшируется один раз")};
        case ModelState::Kind::notLoaded:
            return {Symbol::arrowDownCircle, white,
                    downloadBytes ? QCoreApplication::translate("Toasts", "Загрузка модели (%1)…")
                                        .arg(downloadSizeText(*downloadBytes))
                                  : QCoreApplication::translate("Toasts", "Загрузка модели…"),
                    firstRun};
        case ModelState::Kind::loading:
            return {
                Symbol::arrowDownCircle, white,
                QCoreApplication::translate("Toasts", "Чтение модели с диска…"),
                QCoreApplication::translate(
                    "Toasts", "Модель загружается в память — несколько секунд. Потом мгновенно.")};
        case ModelState::Kind::ready:
            break;
    }
    return {Symbol::checkmarkCircleFill, kGreen,
            QCoreApplication::translate("Toasts", "Quillo готов"),
            QCoreApplication::translate("Toasts", "Зажми %1 в любом приложении").arg(hotkeyLabel)};
}

namespace {

// Numbers as the interface's language writes them: "4,2" in Russian, "4.2" in English.
QLocale numberLocale() {
    return interfaceLocale(currentInterfaceLanguage(), QLocale::system());
}

// "650 МБ", "1,5 ГБ": sizes as the loading panel writes them, in decimal units.
QString sizeText(double bytes, double unit, const QLocale& locale) {
    const double value = bytes / unit;
    // One decimal only for gigabyte values between 0 and 10: 1.5e9 bytes in GB gives 1,5 and 12e9
    // gives 12; megabytes are always whole, so 650e6 gives 650, and zero gives 0.
    return locale.toString(value, 'f', value < 10 && value > 0 && unit > 1e6 ? 1 : 0);
}

QString remainingText(double seconds) {
    // Rounds up so the estimate never reads lower than the time left: 0.2 s shows as 1 s, and the
    // max also turns 0 into 1.
    const auto whole = static_cast<std::int64_t>(std::ceil(seconds));
    if (whole < 60) {
        return QCoreApplication::translate("Toasts", "осталось %1 с")
            .arg(std::max<std::int64_t>(whole, 1));
    }
    // Minutes round up too: 61 s shows as 2 min, 3,700 s is 62 min shown as 1 ч 2 мин, and 3,600 s
    // is 60 min shown as 1 ч 0 мин.
    const std::int64_t minutes = (whole + 59) / 60;
    if (minutes < 60) {
        return QCoreApplication::translate("Toasts", "осталось %1 мин").arg(minutes);
    }
    return QCoreApplication::translate("Toasts", "осталось %1 ч %2 мин")
        .arg(minutes / 60)
        .arg(minutes % 60);
}

}  // namespace

QString downloadProgressText(const DownloadStatus& status) {
    // Without a known total there is nothing to show; loadingIndicatorLook() then puts its own
    // subtitle in place of this text.
    if (status.totalBytes <= 0) {
        return {};
    }
    const QLocale locale = numberLocale();
    constexpr double mb = 1e6;
    constexpr double gb = 1e9;
    const auto total = static_cast<double>(status.totalBytes);
    // The unit is chosen from the total and used for both numbers, so they read alike: 300e6 done
    // of 1.2e9 gives 0,3 из 1,2 ГБ.
    const double unit = total >= gb ? gb : mb;
    const QString unitName = total >= gb ? QCoreApplication::translate("Toasts", "ГБ")
                                         : QCoreApplication::translate("Toasts", "МБ");
    QString text = QCoreApplication::translate("Toasts", "%1 из %2 %3")
                       .arg(sizeText(static_cast<double>(status.doneBytes), unit, locale),
                            sizeText(total, unit, locale), unitName);
    // From 1 MB/s up the speed is in MB/s, with one decimal below 10 (2.5e6 gives 2,5 МБ/с); below
    // that it is whole kilobytes (512,000 gives 512 КБ/с). A speed of zero or less is left out.
    if (status.bytesPerSecond > 0) {
        const double speed = status.bytesPerSecond;
        text +=
            speed >= mb
                ? QCoreApplication::translate("Toasts", " · %1 МБ/с")
                      .arg(locale.toString(speed / mb, 'f', speed < 10 * mb ? 1 : 0))
                : QCoreApplication::translate("Toasts", " · %1 КБ/с").arg(std::lround(speed / 1e3));
    }
    // A negative estimate is left out; zero still shows as 1 s.
    if (status.secondsLeft >= 0) {
        text += QStringLiteral(" · ") + remainingText(status.secondsLeft);
    }
    return text;
}

QString loadingIndicatorAction(const ModelState& state) {
    // Only a failure offers an action; an empty string keeps the button hidden in
    // StatusToast::refresh().
    return state.kind == ModelState::Kind::error
               ? QCoreApplication::translate("Toasts", "Повторить")
               : QString();
}

ToastLook loadingIndicatorLook(const ModelState& state, const QString& hotkeyLabel,
                               bool trayShown) {
    const QColor white(Qt::white);
    switch (state.kind) {
        case ModelState::Kind::downloading: {
            // The percent comes from state.progress and the detail line from state.download; with
            // no known total the subtitle is the generic hub text.
            const QString progress = downloadProgressText(state.download);
            return {Symbol::arrowDownCircle, white,
                    QCoreApplication::translate("Toasts", "Загрузка модели — %1%")
                        .arg(wholePercent(state.progress)),
                    progress.isEmpty()
                        ? QCoreApplication::translate("Toasts", "Из хаба моделей, один раз")
                        : progress};
        }
        case ModelState::Kind::error:
            switch (state.failure.kind) {
                case ModelFailure::Kind::hubUnreachable:
                    // A non-empty detail is shown in place of the plain retry hint.
                    return {Symbol::exclamationmarkTriangleFill, kYellow,
                            QCoreApplication::translate("Toasts", "Хаб моделей недоступен"),
                            state.failure.detail.empty()
                                ? QCoreApplication::translate(
                                      "Toasts", "Проверь подключение к сети и нажми «Повторить»")
                                : QCoreApplication::translate(
                                      "Toasts", "Проверь подключение к сети. Прокси: %1")
                                      .arg(QString::fromStdString(state.failure.detail))};
                case ModelFailure::Kind::diskFull: {
                    const QLocale locale = numberLocale();
                    const auto bytes = static_cast<double>(state.failure.bytesNeeded);
                    // Gigabytes with one decimal from 1e9 up; below that megabytes rounded up and
                    // at least 1, so 1.2e6 bytes needed gives 2 МБ and 300 bytes gives 1 МБ.
                    const QString amount =
                        bytes >= 1e9
                            ? QCoreApplication::translate("Toasts", "%1 ГБ")
                                  .arg(locale.toString(bytes / 1e9, 'f', 1))
                            : QCoreApplication::translate("Toasts", "%1 МБ")
                                  .arg(std::max<long>(1, std::lround(std::ceil(bytes / 1e6))));
                    const QString folder = QString::fromStdString(state.failure.detail);
                    // With no byte count (zero or less) the text names only the folder.
                    return {Symbol::exclamationmarkTriangleFill, kYellow,
                            QCoreApplication::translate("Toasts", "Не хватает места на диске"),
                            bytes > 0
                                ? QCoreApplication::translate("Toasts",
                                                              "Нужно ещё %1 в %2. Освободи место и "
                                                              "нажми «Повторить»")
                                      .arg(amount, folder)
                                : QCoreApplication::translate(
                                      "Toasts", "Освободи место в %1 и нажми «Повторить»")
                                      .arg(folder)};
                }
                // Trying again is the next step for these as for any other failure.
                case ModelFailure::Kind::stalled:
                case ModelFailure::Kind::checksumMismatch:
                case ModelFailure::Kind::other:
                    break;
            }
            // The three kinds that break out above share this look with the raw message; trayShown
            // decides whether the hint points to the tray menu or to the applications menu.
            return {Symbol::exclamationmarkTriangleFill, kYellow,
                    QCoreApplication::translate("Toasts", "Ошибка: ") +
                        QString::fromStdString(state.message),
                    trayShown
                        ? QCoreApplication::translate(
                              "Toasts", "Нажми «Повторить» или открой меню → Настройки")
                        : QCoreApplication::translate("Toasts",
                                                      "Нажми «Повторить» или открой Quillo из меню "
                                                      "приложений → Настройки")};
        case ModelState::Kind::notLoaded:
            return {Symbol::arrowDownCircle, white,
                    QCoreApplication::translate("Toasts", "Подготовка модели…"),
                    QCoreApplication::translate("Toasts", "Сейчас начнётся")};
        case ModelState::Kind::loading:
            return {
                Symbol::arrowDownCircle, white,
                QCoreApplication::translate("Toasts", "Чтение модели с диска…"),
                QCoreApplication::translate(
                    "Toasts",
                    "Модель загружается в память — обычно несколько секунд. Дальше — мгновенно.")};
        case ModelState::Kind::ready:
            break;
    }
    return {Symbol::checkmarkCircleFill, kGreen, QCoreApplication::translate("Toasts", "Готово"),
            QCoreApplication::translate("Toasts", "Зажми %1 для записи").arg(hotkeyLabel)};
}

ToastLook resultStatusLook(PasteOutcome outcome, const QString& keysRefused) {
    switch (outcome) {
        // Pending is a half-transparent white ellipsis with no subtitle, and ResultHUD hides an
        // empty subtitle.
        case PasteOutcome::pending:
            return {Symbol::ellipsisCircle,
                    QColor(255, 255, 255, 153),
                    QCoreApplication::translate("Toasts", "Вставка…"),
                    {}};
        case PasteOutcome::pasted:
            return {Symbol::checkmarkCircleFill,
                    kGreen,
                    QCoreApplication::translate("Toasts", "Вставлено"),
                    {}};
        case PasteOutcome::pastedNoAutoLearn:
            return {Symbol::checkmarkCircleFill, kGreen,
                    QCoreApplication::translate("Toasts", "Вставлено"),
                    QCoreApplication::translate(
                        "Toasts",
                        "В этом приложении автообучение недоступно. Жми Edit & Learn, чтобы "
                        "добавить исправление в словарь вручную.")};
        case PasteOutcome::sentUnverified:
            return {Symbol::textCursor, kCyan,
                    QCoreApplication::translate("Toasts", "Ctrl+V нажат, вставка не проверена"),
                    QCoreApplication::translate(
                        "Toasts",
                        "Поле ввода не видно службе доступности. Если текста в поле "
                        "нет — нажми Ctrl+V: текст в буфере")};
        case PasteOutcome::clipboardOnly:
            // keysRefused matters only here: a non-empty refusal text replaces the generic
            // clipboard hint and turns the look yellow.
            if (!keysRefused.isEmpty()) {
                return {Symbol::docOnClipboard, kYellow,
                        QCoreApplication::translate("Toasts", "Вставка не разрешена"), keysRefused};
            }
            return {Symbol::textCursor, kCyan,
                    QCoreApplication::translate("Toasts", "Поле ввода не найдено"),
                    QCoreApplication::translate(
                        "Toasts", "Поставь курсор в нужное поле и нажми Ctrl+V — текст в буфере")};
        case PasteOutcome::failed:
            return {Symbol::exclamationmarkTriangleFill, kYellow,
                    QCoreApplication::translate("Toasts", "Авто-вставка не сработала"),
                    QCoreApplication::translate("Toasts",
                                                "Нажми Ctrl+V в активном поле — текст в буфере")};
        case PasteOutcome::notDelivered:
            return {Symbol::exclamationmarkTriangleFill, kYellow,
                    QCoreApplication::translate("Toasts", "Текст не вставлен"),
                    QCoreApplication::translate(
                        "Toasts",
                        "Буфер обмена недоступен. Текст сохранён в истории: нажми "
                        "Edit & Learn, чтобы скопировать его")};
        case PasteOutcome::skipped:
            break;
    }
    // skipped reaches this grey look for auto-paste turned off.
    return {Symbol::docOnClipboard, kGray,
            QCoreApplication::translate("Toasts", "Скопировано в буфер"),
            QCoreApplication::translate("Toasts", "Авто-вставка отключена в настройках")};
}

ToastLook recordingProblemLook(const QString& message) {
    const QColor kRed(255, 105, 97);
    // A message of the form title: hint is split at its first colon-space, so Device busy: close
    // the other app gives title Device busy and subtitle Close the other app; with no such
    // separator, or one at the very start, the whole message becomes the subtitle under a generic
    // title.
    const qsizetype colon = message.indexOf(QStringLiteral(": "));
    if (colon <= 0) {
        return {Symbol::micSlash, kRed, QCoreApplication::translate("Toasts", "Запись не началась"),
                message};
    }
    QString hint = message.mid(colon + 2).trimmed();
    if (!hint.isEmpty()) {
        // Only the first character is raised; an empty hint stays empty.
        hint[0] = hint[0].toUpper();
    }
    return {Symbol::micSlash, kRed, message.left(colon), hint};
}

QString learnedTitle(std::size_t count) {
    // One correction gets no number; any other count, zero included, goes through the %n plural
    // form of the translation.
    if (count == 1) {
        return QCoreApplication::translate("Toasts", "Добавлено в словарь");
    }
    const int n = int(count);
    return QCoreApplication::translate("Toasts", "Добавлено в словарь — %n", "", n);
}

int learnedToastRows(std::size_t count) {
    // At most three correction rows, plus one summary row when there are four or more: 2 gives 2,
    // 3 gives 3, 5 gives 4.
    return static_cast<int>(std::min<std::size_t>(count, 3)) + (count >= 4 ? 1 : 0);
}

int learnedToastHeight(std::size_t count) {
    // 22 px per row, the fixed row height in LearnedToast, plus a fixed 64: five corrections give
    // 4 × 22 + 64 = 152.
    return learnedToastRows(count) * 22 + 64;
}

// ---- Card and frame ----

ToastCard::ToastCard(double opacity, QWidget* parent) : QWidget(parent), opacity_(opacity) {}

void ToastCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    // Painted inset by kCardInset on every side with 14 px corners; opacity_ is the alpha of the
    // black fill.
    card.addRoundedRect(QRectF(rect()).adjusted(kCardInset, kCardInset, -kCardInset, -kCardInset),
                        14, 14);
    QColor fill(Qt::black);
    fill.setAlphaF(static_cast<float>(opacity_));
    p.fillPath(card, fill);
}

DismissControl::DismissControl(QWidget* parent) : QWidget(parent) {
    // The paint code uses fixed 22 px coordinates, so the size must stay fixed.
    setFixedSize(22, 22);
    setToolTip(QCoreApplication::translate("Toasts", "Закрыть"));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

void DismissControl::setProgress(double progress) {
    progress_ = progress;
    update();
}

void DismissControl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // Hover raises the background alpha from 15 to 46, and further down enlarges the cross from 7
    // to 9 px and brightens it.
    p.setBrush(QColor(255, 255, 255, hovered_ ? 46 : 15));
    p.drawEllipse(QRectF(0, 0, 22, 22));
    const QRectF ring(2, 2, 18, 18);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(255, 255, 255, 38), 1.5));
    p.drawEllipse(ring);
    // Angles are in sixteenths of a degree and a negative span runs clockwise: progress 0.25 gives
    // a span of −1440, a quarter ring from twelve to three o'clock that shrinks back toward twelve
    // as time runs out.
    p.setPen(QPen(QColor(255, 255, 255, 166), 1.5, Qt::SolidLine, Qt::RoundCap));
    // From twelve o'clock, clockwise, for the time left.
    p.drawArc(ring, 90 * 16, -static_cast<int>(std::lround(progress_ * 360 * 16)));
    const int size = hovered_ ? 9 : 7;
    const QPixmap x =
        symbolPixmap(Symbol::xmark, QColor(255, 255, 255, hovered_ ? 242 : 153), size);
    // Centred in the 22 px disc: a 7 px cross is drawn at (7.5, 7.5).
    p.drawPixmap(QPointF((22 - size) / 2.0, (22 - size) / 2.0), x);
}

void DismissControl::enterEvent(QEnterEvent*) {
    hovered_ = true;
    update();
}

void DismissControl::leaveEvent(QEvent*) {
    hovered_ = false;
    update();
}

void DismissControl::mouseReleaseEvent(QMouseEvent* event) {
    // Fires only for a left-button release still over the control, so pressing and dragging off
    // cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        emit clicked();
    }
}

HUDFrame::HUDFrame(QWidget* content, int durationMs, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), control_(new DismissControl(this)), durationMs_(std::max(durationMs, 1)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    // content is laid out as a sibling of the control, and raising puts the control on top of it.
    control_->raise();
    connect(control_, &DismissControl::clicked, this,
            [onClose = std::move(onClose)] { onClose(); });
    timer_.setInterval(100);
    connect(&timer_, &QTimer::timeout, this, &HUDFrame::tick);
}

void HUDFrame::resizeEvent(QResizeEvent*) {
    // Keeps the control 6 px from the top and right edges whatever size the content gives the
    // frame.
    control_->move(width() - 6 - control_->width(), 6);
}

void HUDFrame::showEvent(QShowEvent*) {
    // Each show restarts the countdown from a full ring.
    started_.start();
    control_->setProgress(1.0);
    timer_.start();
}

void HUDFrame::hideEvent(QHideEvent*) {
    timer_.stop();
}

void HUDFrame::tick() {
    const double progress = std::max(
        0.0, 1.0 - static_cast<double>(started_.elapsed()) / static_cast<double>(durationMs_));
    // Progress falls from 1 to 0 over durationMs_ and then stays at 0; it is repainted only when
    // it differs by more than 0.005 from the last value set, so with a 60 s duration (about 0.0017
    // per 100 ms tick) the ring moves every third tick.
    if (std::abs(progress - control_->progress()) > 0.005) {
        control_->setProgress(progress);
    }
}

// ---- Text helpers ----

ElidedText::ElidedText(const QString& text, int maxLines, QWidget* parent)
    : QWidget(parent), text_(text), maxLines_(maxLines) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Height-for-width lets a layout give the text as many lines as fit its actual width.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QStringList ElidedText::lines(int width) const {
    // Breaks text_ into at most maxLines_ display lines for a width, wrapping at word boundaries
    // or inside a word too long for the width; a width of zero or less yields no lines.
    QStringList result;
    if (width <= 0) {
        return result;
    }
    QTextLayout layout(text_, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    const QFontMetrics metrics(font());
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(width);
        // The remainder has its whitespace and line breaks collapsed before eliding; with
        // maxLines_ of 3 this happens on the third line, and a maxLines_ of 0 or less never
        // matches, so every line is kept.
        if (result.size() + 1 == maxLines_) {
            // The last line shown takes the rest of the text, cut at the tail.
            QString rest = text_.mid(line.textStart()).simplified();
            result << metrics.elidedText(rest, Qt::ElideRight, width);
            break;
        }
        // Earlier lines are trimmed so the space a line broke at does not pad or indent it.
        result << text_.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return result;
}

int ElidedText::heightForWidth(int width) const {
    // At least one line is reserved, so empty text still takes one line's height.
    const int count = std::max<int>(1, static_cast<int>(lines(width).size()));
    return count * QFontMetrics(font()).lineSpacing();
}

QSize ElidedText::sizeHint() const {
    // The hint assumes a 300 px width; a layout that honours height-for-width asks again for the
    // real one.
    return {300, heightForWidth(300)};
}

QSize ElidedText::minimumSizeHint() const {
    return {40, QFontMetrics(font()).lineSpacing()};
}

void ElidedText::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(font());
    p.setPen(palette().color(QPalette::WindowText));
    const int spacing = QFontMetrics(font()).lineSpacing();
    int y = 0;
    // Lines are computed again on every paint from the current width and font, so no earlier break
    // is reused after a resize.
    for (const QString& line : lines(width())) {
        p.drawText(QRect(0, y, width(), spacing), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += spacing;
    }
}

Spinner::Spinner(int diameter, QWidget* parent) : QWidget(parent) {
    setFixedSize(diameter, diameter);
    // About 60 frames a second at 8° each: a full turn takes 45 ticks, about 0.72 s.
    timer_.setInterval(16);
    connect(&timer_, &QTimer::timeout, this, [this] {
        angle_ = (angle_ + 8) % 360;
        update();
    });
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF ring = QRectF(rect()).adjusted(2, 2, -2, -2);
    p.setPen(QPen(QColor(255, 255, 255, 60), 2.5));
    p.drawEllipse(ring);
    p.setPen(QPen(Qt::white, 2.5, Qt::SolidLine, Qt::RoundCap));
    // A 100° arc whose start moves by −angle_, so it turns clockwise over a faint full ring.
    p.drawArc(ring, -angle_ * 16, 100 * 16);
}

void Spinner::showEvent(QShowEvent*) {
    // The timer runs only while the spinner is shown, so a hidden spinner does not repaint.
    timer_.start();
}

void Spinner::hideEvent(QHideEvent*) {
    timer_.stop();
}

// ---- Damaged and missing storage ----

QString homeRelative(const QString& path) {
    const QString home = QDir::homePath();
    // home.size() > 1 leaves a home of / alone, which would otherwise shorten every absolute path,
    // and the added slash keeps /home/u from matching /home/u2/x; a path equal to home itself is
    // returned unchanged.
    if (home.size() > 1 && path.startsWith(home + QLatin1Char('/'))) {
        return QStringLiteral("~") + path.mid(home.size());
    }
    return path;
}

ToastLook setAsideNoticeLook(const QString& historyAside, const QString& settingsAside) {
    QString title;
    // The title follows which files were set aside; when only settings were, or neither path is
    // given, the settings title is used.
    if (!historyAside.isEmpty() && !settingsAside.isEmpty()) {
        title =
            QCoreApplication::translate("Toasts", "История и настройки повреждены — начаты заново");
    } else if (!historyAside.isEmpty()) {
        title = QCoreApplication::translate("Toasts", "История повреждена — начата новая");
    } else {
        title = QCoreApplication::translate("Toasts",
                                            "Настройки повреждены — восстановлены по умолчанию");
    }
    QStringList lines;
    // One line per set-aside file, history first, each shown relative to home.
    for (const QString& aside : {historyAside, settingsAside}) {
        if (!aside.isEmpty()) {
            lines << QCoreApplication::translate("Toasts", "Старый файл сохранён: %1")
                         .arg(homeRelative(aside));
        }
    }
    return {Symbol::exclamationmarkTriangleFill, kYellow, title, lines.join(QLatin1Char('\n'))};
}

int setAsideNoticeHeight(const QString& historyAside, const QString& settingsAside) {
    // Two file lines need the taller panel: 138 px against 120 for one.
    return !historyAside.isEmpty() && !settingsAside.isEmpty() ? 138 : 120;
}

StorageOffTexts storageOffTexts(const QString& file, const QString& reason, bool busy) {
    // The folder named in the advice is the file's absolute parent, shortened to ~ when under
    // home.
    const QString folder = homeRelative(QFileInfo(file).absolutePath());
    const QString next =
        busy
            ? QCoreApplication::translate(
                  "Toasts", "Файл занят другой программой. Закрой её и перезапусти Quillo.")
            : QCoreApplication::translate("Toasts",
                                          "Проверь, что папка %1 существует и доступна для записи, "
                                          "затем перезапусти Quillo.")
                  .arg(folder);
    // Three texts: a title, a longer one with blank lines between its parts, and a one-line form
    // of the same message, all carrying the same file, reason and next step.
    return {
        QCoreApplication::translate("Toasts", "История и словарь выключены"),
        QCoreApplication::translate(
            "Toasts",
            "Quillo не смог открыть файл истории %1: %2.\n\nДиктовка работает, но "
            "диктовки и правки словаря не сохраняются.\n\n%3")
            .arg(homeRelative(file), reason, next),
        QCoreApplication::translate(
            "Toasts",
            "История и словарь выключены: файл %1 не открылся (%2). Диктовка работает. "
            "%3")
            .arg(homeRelative(file), reason, next),
    };
}

// ---- Toasts ----

StatusToast::StatusToast(Kind kind, std::function<ToastLook()> look, QWidget* parent)
    : QWidget(parent), kind_(kind), look_(std::move(look)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The ready panel is a little more transparent (0.82 against 0.85), and below its subtitle a
    // little brighter (0.75 against 0.7).
    auto* card = new ToastCard(kind == Kind::ready ? 0.82 : 0.85, this);
    outer->addWidget(card);

    auto* row = new QHBoxLayout(card);
    // 20 px extra on the right leave room for the dismiss control; kCardInset is added on every
    // side because the card is painted inset by it.
    row->setContentsMargins(kCardInset + 14, kCardInset + 12, kCardInset + 14 + 20,
                            kCardInset + 12);
    row->setSpacing(12);
    symbol_ = new QLabel(card);
    symbol_->setFixedSize(22, 22);
    row->addWidget(symbol_, 0, Qt::AlignVCenter);
    // Only a loading toast gets a spinner; it sits in a 22 px slot beside symbol_, and refresh()
    // shows exactly one of the two.
    if (kind == Kind::loading) {
        spinner_ = new Spinner(22, card);
        row->addWidget(spinner_, 0, Qt::AlignVCenter);
    }
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    title_ = textLabel({}, 13, QFont::DemiBold, 1.0, true, card);
    subtitle_ = textLabel({}, 11, QFont::Normal, kind == Kind::ready ? 0.75 : 0.7, true, card);
    // Stretches above and below keep the title and subtitle centred vertically when the row is
    // taller than they are.
    texts->addStretch();
    texts->addWidget(title_);
    texts->addWidget(subtitle_);
    texts->addStretch();
    row->addLayout(texts, 1);
    action_ = new QPushButton(card);
    action_->setFocusPolicy(Qt::NoFocus);
    action_->setCursor(Qt::PointingHandCursor);
    action_->setStyleSheet(
        QStringLiteral("QPushButton { color: white; background: rgb(10, 132, 255); border: none; "
                       "border-radius: 6px; padding: 4px 10px; font-size: 11pt; }"
                       "QPushButton:hover { background: rgb(64, 156, 255); }"));
    // Hidden until refresh() finds both a non-empty action text and a callback.
    action_->hide();
    // onAction_ is read at click time, so setAction() can replace it after construction.
    connect(action_, &QPushButton::clicked, this, [this] {
        if (onAction_) {
            onAction_();
        }
    });
    row->addWidget(action_, 0, Qt::AlignVCenter);
    // Fills the texts once at construction; later changes appear only when refresh() is called
    // again.
    refresh();
}

void StatusToast::setAction(std::function<QString()> text, std::function<void()> onAction) {
    actionText_ = std::move(text);
    onAction_ = std::move(onAction);
    // Refreshes at once so the button appears or disappears with the new action.
    refresh();
}

void StatusToast::refresh() {
    // The look is asked for anew on each call, so the toast always shows the callback's current
    // answer.
    const ToastLook look = look_();
    // The loading panel turns while work goes on; a failure (or the end) stops the spinner
    // and shows its symbol, so that a panel asking for "Повторить" does not look busy.
    const bool working = spinner_ && look.symbol != Symbol::exclamationmarkTriangleFill &&
                         look.symbol != Symbol::checkmarkCircleFill;
    symbol_->setPixmap(symbolPixmap(look.symbol, look.color, 22));
    // While the spinner turns symbol_ is hidden; a toast without a spinner always shows its
    // symbol.
    symbol_->setVisible(!working);
    if (spinner_) {
        spinner_->setVisible(working);
    }
    title_->setText(look.title);
    subtitle_->setText(look.subtitle);
    const QString action = actionText_ ? actionText_() : QString();
    action_->setText(action);
    // Both a text and a callback are needed: an error look with no setAction() shows no button.
    action_->setVisible(!action.isEmpty() && onAction_);
}

QString StatusToast::title() const {
    return title_->text();
}

QString StatusToast::subtitle() const {
    return subtitle_->text();
}

ResultHUD::ResultHUD(TranscriptionRecord record, std::function<PasteOutcome()> outcome,
                     std::function<void(const TranscriptionRecord&)> onEdit, QWidget* parent)
    : QWidget(parent), record_(std::move(record)), outcome_(std::move(outcome)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* card = new ToastCard(0.84, this);
    outer->addWidget(card);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(kCardInset, kCardInset, kCardInset, kCardInset);
    column->setSpacing(0);

    // Status row; its right margin leaves room for the dismiss control.
    auto* status = new QHBoxLayout;
    status->setContentsMargins(14, 12, 34, 10);
    status->setSpacing(8);
    symbol_ = new QLabel(card);
    symbol_->setFixedSize(14, 14);
    status->addWidget(symbol_, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_ = textLabel({}, 12, QFont::DemiBold, 1.0, false, card);
    subtitle_ = textLabel({}, 10, QFont::Normal, 0.7, true, card);
    texts->addWidget(title_);
    texts->addWidget(subtitle_);
    status->addLayout(texts, 1);
    edit_ = new QPushButton(QIcon(symbolPixmap(Symbol::pencil, Qt::white, 11)),
                            QStringLiteral("Edit && Learn"), card);
    edit_->setFont(pixelFont(11, QFont::DemiBold));
    edit_->setFocusPolicy(Qt::NoFocus);
    edit_->setCursor(Qt::PointingHandCursor);
    edit_->setStyleSheet(
        QStringLiteral("QPushButton { color: white; background: rgb(10, 132, 255); border: none; "
                       "border-radius: 6px;"
                       " padding: 3px 9px; }"
                       "QPushButton:hover { background: rgb(64, 156, 255); }"));
    status->addWidget(edit_, 0, Qt::AlignTop);
    column->addLayout(status);

    auto* separator = new QWidget(card);
    separator->setFixedHeight(1);
    separator->setStyleSheet(QStringLiteral("background: rgba(255, 255, 255, 20);"));
    column->addWidget(separator);

    auto* quote = new QHBoxLayout;
    quote->setContentsMargins(14, 10, 14, 12);
    quote->setSpacing(8);
    auto* mark = symbolLabel(Symbol::quoteOpening, QColor(255, 255, 255, 89), 11, card);
    mark->setContentsMargins(0, 2, 0, 0);
    quote->addWidget(mark, 0, Qt::AlignTop);
    // The dictated text is shown in at most three lines, the last elided.
    text_ = new ElidedText(QString::fromStdString(record_.appliedText), 3, card);
    text_->setFont(pixelFont(13));
    QPalette palette = text_->palette();
    palette.setColor(QPalette::WindowText, QColor(255, 255, 255, 242));
    text_->setPalette(palette);
    quote->addWidget(text_, 1);
    column->addLayout(quote);
    column->addStretch();

    connect(edit_, &QPushButton::clicked, this,
            [this, onEdit = std::move(onEdit)] { onEdit(record_); });
    refresh();
}

void ResultHUD::refresh() {
    // The outcome callback is asked again on every refresh, so a pending paste can turn into its
    // final look; keysRefused_ is called only when set.
    const ToastLook look = resultStatusLook(outcome_(), keysRefused_ ? keysRefused_() : QString());
    symbol_->setPixmap(symbolPixmap(look.symbol, look.color, 14));
    title_->setText(look.title);
    subtitle_->setText(look.subtitle);
    // An empty subtitle is hidden so the status row shrinks to the title.
    subtitle_->setVisible(!look.subtitle.isEmpty());
}

QString ResultHUD::title() const {
    return title_->text();
}

QString ResultHUD::subtitle() const {
    return subtitle_->isVisible() ? subtitle_->text() : QString();
}

QString ResultHUD::shownText() const {
    return text_->text();
}

LearnedToast::LearnedToast(const std::vector<Correction>& corrections, QWidget* parent)
    : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* card = new ToastCard(0.85, this);
    outer->addWidget(card);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(kCardInset + 14, kCardInset + 12, kCardInset + 14, kCardInset + 12);
    column->setSpacing(0);

    auto* head = new QHBoxLayout;
    head->setSpacing(8);
    head->addWidget(symbolLabel(Symbol::checkmarkCircleFill, kGreen, 22, card));
    title_ = textLabel(learnedTitle(corrections.size()), 13, QFont::DemiBold, 1.0, false, card);
    head->addWidget(title_, 1);
    head->addSpacing(20);  // the dismiss control
    column->addLayout(head);
    column->addSpacing(6);

    // Only the first three corrections get rows, which is how learnedToastRows() counts them.
    const std::size_t shown = std::min<std::size_t>(corrections.size(), 3);
    for (std::size_t i = 0; i < shown; ++i) {
        const QString wrong = QString::fromStdString(corrections[i].first);
        const QString right = QString::fromStdString(corrections[i].second);
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        QLabel* before = textLabel(wrong, 12, QFont::Normal, 0.65, false, card);
        QFont struck = before->font();
        struck.setStrikeOut(true);
        before->setFont(struck);
        row->addWidget(before);
        row->addWidget(symbolLabel(Symbol::arrowRight, QColor(255, 255, 255, 140), 9, card), 0,
                       Qt::AlignVCenter);
        row->addWidget(textLabel(right, 12, QFont::DemiBold, 1.0, false, card));
        row->addStretch();
        auto* holder = new QWidget(card);
        // Each row is held at 22 px, the per-row height learnedToastHeight() assumes.
        holder->setFixedHeight(22);
        row->setContentsMargins(0, 0, 0, 0);
        holder->setLayout(row);
        column->addWidget(holder);
        // rows_ keeps a plain-text form of each row, wrong → right, which rowTexts() returns.
        rows_ << wrong + QStringLiteral(" → ") + right;
    }
    if (corrections.size() > 3) {
        const int rest = int(corrections.size()) - 3;
        // Four or more corrections add one summary line for the rest: five give the %n form with
        // 2.
        const QString more = QCoreApplication::translate("Toasts", "… и ещё %n", "", rest);
        QLabel* line = textLabel(more, 11, QFont::Normal, 0.55, false, card);
        line->setFixedHeight(22);
        column->addWidget(line);
        rows_ << more;
    }
    column->addStretch();
}

QString LearnedToast::title() const {
    return title_->text();
}

QStringList LearnedToast::rowTexts() const {
    return rows_;
}
