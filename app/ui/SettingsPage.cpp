/*
 * Builds the settings page as a scroll area of titled cards, one build*Section per card. Each
 * control stays in step with AppSettings in both directions: its change signal writes the setting,
 * while follow() registers a refresher under the setting's key. That refresher runs at once and
 * again whenever AppSettings::changed names the key, blocking the control's signals so the write
 * does not loop back. Model status follows the transcribers' stateChanged, and the system rows
 * follow SystemStatus, which a timer refreshes while the page is shown. The microphone list is
 * read on a one-thread pool and posted back only while it is still the newest request.
 */
#include "ui/SettingsPage.h"

#include "Common/DebugLog.h"
#include "Common/Guarded.h"
#include "core/AudioDevices.h"
#include "core/HotkeyMonitor.h"
#include "core/InterfaceLanguage.h"
#include "core/LoginAutostart.h"
#include "core/OwnerThread.h"
#include "core/ShortcutFallback.h"
#include "core/TranscriberSelector.h"
#include "platform/linux/InsertionBackends.h"
#include "platform/linux/SessionType.h"
#include "ui/BuildInfo.h"
#include "ui/HelpHint.h"
#include "ui/Toasts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>

namespace {

// ---- Help texts (the hints of each control) ----

const char* const kEngineHelp = QT_TRANSLATE_NOOP(
    "SettingsPage",
    "Какой движок распознавания использовать. Parakeet TDT v3 (по умолчанию) — "
    "быстрый движок NVIDIA через Tessaro (ONNX Runtime): ~5× быстрее и меньше "
    "памяти, чем Whisper, хорошо распознаёт русский. Знаки препинания расставляет "
    "слабее, но это компенсируется пост-обработкой. Модель %1 скачивается при первом "
    "запуске. Sonabel (Whisper) — классический движок: чуть лучше с пунктуацией и "
    "шире поддержка языков; переключитесь на него, если диктуете не на русском или "
    "важна пунктуация без пост-обработки.");
// QT_TRANSLATE_NOOP only marks the source text for extraction. Each constant holds the
// untranslated text, and helpText translates it when the page is built, so the "SettingsPage"
// context here must match the one used there.
const char* const kInterfaceLanguageHelp = QT_TRANSLATE_NOOP(
    "SettingsPage",
    "На каком языке говорят окна, меню и уведомления Quillo. «Системный» — русский, если "
    "рабочий стол на русском, иначе английский. Новый язык применяется при следующем запуске "
    "Quillo.");
const char* const kWhisperModelHelp = QT_TRANSLATE_NOOP(
    "SettingsPage",
    "Какую модель Whisper использовать для распознавания. Крупные модели точнее, но "
    "потребляют больше RAM и дольше работают. Квантованные (4-bit) — компромисс: "
    "занимают меньше памяти при незначительной потере качества.");
const char* const kLoadNowHelp = QT_TRANSLATE_NOOP(
    "SettingsPage",
    "Принудительно начать загрузку выбранной модели сейчас. Полезно, если выключена "
    "опция «Грузить при запуске» и хочется подготовить модель заранее, до первой "
    "диктовки.");
const char* const kReloadHelp = QT_TRANSLATE_NOOP(
    "SettingsPage",
    "Перезагрузить модель в память. Используйте, если сменили модель в списке выше "
    "или столкнулись с подозрительным поведением распознавания.");
const char* const kEagerLoadHelp = QT_TRANSLATE_NOOP(
    "SettingsPage",
    "Если включено, модель загружается в фоне сразу при запуске приложения "
    "(несколько секунд) и готова к первой диктовке. Если выключено (по умолчанию), "
    "модель грузится при первом нажатии клавиши записи или при открытии меню или "
    "окна Quillo.");
const char* const kEagerTranscriptionHelp = QT_TRANSLATE_NOOP(
    "SettingsPage",
    "Если включено (по умолчанию), Quillo распознаёт законченные куски речи прямо во "
    "время диктовки, пока ты ещё говоришь, — и с Parakeet, и с Whisper. На отпускании "
    "клавиши остаётся распознать только последний кусок, поэтому ожидание текста не "
    "растёт с длиной диктовки. Результат идентичен обычному режиму (те же куски, что и "
    "при распознавании всей записи), меняется только момент распознавания. Диктовки "
    "короче 15 секунд с Parakeet распознаются целиком на отпускании. Выключи, если "
    "хочешь распознавать всё разом на отпускании клавиши.");
const char* const kDeviceHelp = QT_TRANSLATE_NOOP(
    "SettingsPage",
    "Какой микрофон использовать для записи. «Системный» автоматически следует за "
    "микрофоном по умолчанию, выбранным в настройках звука рабочего стола.");
const char* const kRefreshDevicesHelp =
    QT_TRANSLATE_NOOP("SettingsPage",
                      "Пересканировать список доступных микрофонов. Полезно, если подключили новое "
                      "устройство уже после открытия настроек.");
const char* const kHotkeyHelp = QT_TRANSLATE_NOOP(
    "SettingsPage",
    "Клавиша, удержание которой запускает запись и распознавание. Fn слышна только "
    "на клавиатурах, которые сообщают о ней системе; на остальных её место занимает "
    "правый Ctrl. Правый Alt (AltGr) и Caps Lock — альтернативы, если эта клавиша "
    "уже занята другим приложением или системой.");
const char* const kAutoPasteHelp =
    QT_TRANSLATE_NOOP("SettingsPage",
                      "После распознавания Quillo сам нажимает Ctrl+V в активном приложении. Если "
                      "выключено — текст просто кладётся в буфер обмена, вставлять нужно вручную.");
const char* const kUinputHelp = QT_TRANSLATE_NOOP(
    "SettingsPage",
    "Quillo нажимает Ctrl+V собственной виртуальной клавиатурой через /dev/uinput — и в "
    "X11, и на любом рабочем столе Wayland, без портала и без wtype. Нужен доступ на "
    "запись к /dev/uinput: правило udev из пакета Quillo даёт его при следующем входе в "
    "систему. Вступает в силу при следующем запуске Quillo; если доступа нет, Quillo "
    "выбирает путь сам.");
const char* const kKeepClipboardHelp = QT_TRANSLATE_NOOP(
    "SettingsPage",
    "Если включено — распознанный текст всегда остаётся в буфере обмена после "
    "диктовки, даже если он успешно вставился в активное поле. Если выключено — "
    "текст попадает в буфер только когда вставить его некуда (курсор не в поле ввода "
    "или вставка провалилась).");
const char* const kResultHudHelp = QT_TRANSLATE_NOOP(
    "SettingsPage",
    "Маленькое окошко в углу экрана с результатом распознавания. Если выключено — "
    "текст вставляется молча, без визуального подтверждения. Учтите: при включённом "
    "«тихом режиме» эта опция игнорируется и HUD всё равно не показывается.");
const char* const kQuietHelp = QT_TRANSLATE_NOOP(
    "SettingsPage",
    "Если включено, приложение перестаёт показывать любые тосты и всплывающие окна: "
    "HUD с результатом распознавания, тост о выученной правке словаря, индикатор "
    "загрузки модели и приветственный тост после онбординга. Индикатор записи "
    "(микрофон снизу экрана) всё равно остаётся видим — это функциональный элемент, "
    "без которого непонятно, идёт ли запись. Подходит для скринкастов, презентаций и "
    "сфокусированной работы. Перекрывает «Показывать HUD с результатом».");
const char* const kAutostartHelp = QT_TRANSLATE_NOOP(
    "SettingsPage",
    "Если включено, Quillo запускается сам при каждом входе в систему: в папку "
    "автозапуска рабочего стола (~/.config/autostart) кладётся его ярлык. Выключение "
    "убирает ярлык.");
const char* const kLanguageHelp = QT_TRANSLATE_NOOP(
    "SettingsPage",
    "Язык, который ожидает услышать модель. Auto — определяет сама (может ошибаться "
    "на коротких фразах). Если вы всегда говорите на одном языке — лучше выбрать его "
    "явно, точность будет выше.");
const char* const kPromptHelp = QT_TRANSLATE_NOOP(
    "SettingsPage",
    "Перед каждым распознаванием показываем модели короткий русский текст с "
    "запятыми, точками, тире и вопросительными знаками — модель видит это как "
    "«предыдущий контекст» и старается так же расставлять знаки в твоей речи. "
    "Полезно для квантованных моделей (4-bit), где пунктуация иногда теряется. На "
    "обычных моделях разница незаметна.");
const char* const kNumbersHelp = QT_TRANSLATE_NOOP(
    "SettingsPage",
    "Убирает пробелы между разрядами чисел (\"1 425 689\" → \"1425689\") и удаляет "
    "лишнюю точку в конце, если последнее слово — это число (\"6532.\" → \"6532\"). "
    "Удобно для вставки в Google Sheets / Excel / Numbers. Десятичные дроби типа "
    "\"12.5\" не трогаются.");
const char* const kFixPunctuationHelp = QT_TRANSLATE_NOOP(
    "SettingsPage",
    "Whisper-turbo 4-bit иногда ошибается со знаком в конце предложения (вопрос → "
    "точка, утверждение → вопрос). Простые русские правила исправляют очевидные "
    "случаи:\n\n• Частица «ли» в предложении («Был ли ты вчера», «Можно ли это») → "
    "терминатор становится «?».\n• Предложение начинается с вопросительного слова "
    "(что / где / когда / почему / куда / откуда / зачем / кто / сколько / разве / "
    "неужели), допустимо после дискурсивных «А / Ну / Так / И» — «.» меняется на "
    "«?».\n• Длинное предложение (≥ 5 слов) без вопросительных маркеров, "
    "оканчивающееся на «?» → меняется на «.» (вероятно, Whisper неверно "
    "интерпретировал интонацию).\n\nЗнак «!» не трогается — восклицание и "
    "эмоциональный вопрос неразличимы без аудио. Слова «как» и «какой» не считаются "
    "вопросительными — они часто восклицания («Как красиво!»).");
const char* const kFormatHelp = QT_TRANSLATE_NOOP(
    "SettingsPage",
    "Если включено, распознанная речь автоматически форматируется:\n• Перечисления "
    "«первое… второе… третье…» (3+ подряд) превращаются в нумерованный список.\n• "
    "Конструкции «список покупок: хлеб, молоко, масло, сыр» (3+ элемента через "
    "запятую после двоеточия) — в маркированный список.\n• Фразы «новый абзац», «с "
    "новой строки» вставляют перевод строки.\n\nЕсли результат не нравится для "
    "конкретного приложения (например, узкое однострочное поле) — выключи тоггл, и "
    "текст пойдёт одной строкой как раньше.");
// The emoji's display widths make clang-format re-break this text on every pass.
// clang-format off
const char* const kEmojiHelp =
    QT_TRANSLATE_NOOP("SettingsPage", "Если включено, к распознанному тексту в конце добавляется один уместный смайл, "
    "когда во фразе встречается ключевое слово: «спасибо» → 🙏, «привет/здравствуй» → "
    "👋, «поздравляю/с днём рождения/ура» → 🎉, «хаха/хах» → 😄, «лол/ржу» → 😂, "
    "«люблю/обожаю» → ❤️, «круто/супер/класс/отлично» → 👍, "
    "«извини/прости/sorry» → 🙏, «грустно/печально» → 😢, «огонь/пожар» → 🔥, "
    "«удачи» → 🍀, «пока/до свидания» → 👋. Не больше одного смайла на фразу; "
    "если такой смайл уже есть в тексте — повтор не добавляется.");
// clang-format on
const char* const kFuzzyHelp = QT_TRANSLATE_NOOP(
    "SettingsPage",
    "Если включено, словарь применяет правки даже когда фраза распозналась с "
    "ошибками. Например, запись «клод код → Claude Code» сработает и на «клот кот», "
    "«клоуд код», «клот код» и т.п. Сравнение по расстоянию Левенштейна на "
    "нормализованных строках (lowercase, ё→е).");
const char* const kAutoLearnHelp = QT_TRANSLATE_NOOP(
    "SettingsPage",
    "Если включено, после успешной вставки Quillo ~5 минут наблюдает за активным "
    "полем и если вы исправляете распознанный текст вручную — соответствующие пары "
    "«как было → как стало» автоматически добавляются в словарь. Работает только в "
    "приложениях, где служба доступности (AT-SPI) отдаёт содержимое поля (приложения "
    "GTK и Qt: gedit, Kate, LibreOffice и т.п.). В Slack, VS Code и других "
    "приложениях на Electron — не работает из-за ограничений их "
    "Accessibility-интеграции.");
// The percentages match the fuzzy slider's 0.1–0.5 range built in buildRecognitionSection.
const char* const kThresholdHelp = QT_TRANSLATE_NOOP(
    "SettingsPage",
    "Максимально допустимая доля отличий (расстояние Левенштейна / длина) для матча. "
    "10% — почти точное; 25% — рекомендуется; 50% — очень агрессивно, могут быть "
    "ложные срабатывания.");
const char* const kConfirmationsHelp = QT_TRANSLATE_NOOP(
    "SettingsPage",
    "Сколько раз подряд распознаватель должен подтвердить одну и ту же интерпретацию "
    "фразы, прежде чем её вставить. 1 — мгновенно (быстро, но возможны мерцания во "
    "время диктовки). Больше — стабильнее, но с заметной задержкой.");
const char* const kBlocklistHelp = QT_TRANSLATE_NOOP(
    "SettingsPage",
    "Whisper на тишине/шуме иногда выдаёт заученные с YouTube «титры» («Спасибо за "
    "просмотр», «Подписывайтесь на канал» и т.п.). Эти фразы удаляются из "
    "результата, но только если совпадают с ЦЕЛЫМ предложением — настоящая речь "
    "(«Спасибо за внимание, коллеги») не страдает. Добавляй сюда артефакты, которые "
    "встречаешь у себя. Технический мусор (подпись автора субтитров, адрес сайта с "
    "субтитрами, «Редактор субтитров…») вырезается автоматически — его сюда "
    "добавлять не нужно.");
const char* const kVersionHelp = QT_TRANSLATE_NOOP(
    "SettingsPage",
    "Текущая версия Quillo и номер сборки. Указывайте этот номер при сообщении об "
    "ошибке — он помогает понять, на какой именно версии воспроизводится проблема.");
const char* const kLogFolderHelp = QT_TRANSLATE_NOOP(
    "SettingsPage",
    "Открыть папку с журналом отладки quillo.log. Приложите его к сообщению об "
    "ошибке, но сначала просмотрите: в нём бывают фрагменты продиктованного текста.");
const char* const kAccessibilityHelp = QT_TRANSLATE_NOOP(
    "SettingsPage",
    "Через службу доступности Quillo находит поле ввода в активном приложении, "
    "проверяет, что текст вставился, и учится на ваших исправлениях. Без неё текст "
    "будет только попадать в буфер обмена.");
const char* const kKeySourceHelp = QT_TRANSLATE_NOOP(
    "SettingsPage",
    "Откуда Quillo узнаёт о нажатии клавиши записи, когда активно другое приложение: "
    "XInput2 (X11), портал глобальных сочетаний клавиш (Wayland) или устройства "
    "ввода /dev/input.");
const char* const kSoundServerHelp = QT_TRANSLATE_NOOP(
    "SettingsPage",
    "PulseAudio или PipeWire: через звуковой сервер Quillo записывает микрофон. Без "
    "него распознавание работать не будет.");
const char* const kPastePathHelp = QT_TRANSLATE_NOOP(
    "SettingsPage",
    "Чем Quillo нажимает Ctrl+V в другом приложении: расширение XTest сервера X11, "
    "виртуальная клавиатура /dev/uinput или программа xdotool (на Wayland — wtype) "
    "как запасной путь.");

// Without a translation for the text, Qt returns the source text unchanged.
QString helpText(const char* text) {
    return QCoreApplication::translate("SettingsPage", text);
}

// The look of secondary text: placeholder colour, wrapped and selectable. Status rows and the
// model status use it.
QLabel* secondary(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// Green for ok, amber for warning and red for missing; unknown, and any value outside the switch,
// falls through to grey.
QColor levelColor(StatusLevel level) {
    switch (level) {
        case StatusLevel::ok:
            return {0x2e, 0xa0, 0x43};
        case StatusLevel::warning:
            return {0xe0, 0x8a, 0x00};
        case StatusLevel::missing:
            return {0xd0, 0x30, 0x30};
        case StatusLevel::unknown:
            break;
    }
    return {0x9a, 0x9a, 0x9a};
}

// A labelled row: the label, its hint, then the control pushed to the right.
QHBoxLayout* labelledRow(QVBoxLayout* card, const QString& label, const QString& help,
                         QWidget* control) {
    // New labels are parented to the widget the card's layout is set on. The control keeps its
    // parent until addWidget reparents it into the card.
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    QWidget* owner = card->parentWidget();
    row->addWidget(new QLabel(label, owner));
    // An empty help text means no hint icon.
    if (!help.isEmpty()) {
        row->addWidget(new HelpHint(help, owner));
    }
    row->addStretch(1);
    // A null control gives a row of label and hint only.
    if (control) {
        row->addWidget(control);
    }
    card->addLayout(row);
    // Returned so that a caller can add more to the row.
    return row;
}

}  // namespace

// ---- Texts ----

QString modelStatusText(const ModelState& state) {
    switch (state.kind) {
        case ModelState::Kind::downloading:
            // Truncates rather than rounds, so 0.487 shows as 48% and the text never reads 100%
            // before the state changes.
            return QCoreApplication::translate("SettingsPage", "загрузка %1%")
                .arg(static_cast<int>(std::trunc(state.progress * 100)));
        // Shows the engine's own message after the translated prefix.
        case ModelState::Kind::error:
            return QCoreApplication::translate("SettingsPage", "Ошибка: ") +
                   QString::fromStdString(state.message);
        case ModelState::Kind::notLoaded:
            return QCoreApplication::translate("SettingsPage", "не загружено");
        case ModelState::Kind::loading:
            return QCoreApplication::translate("SettingsPage", "инициализация");
        case ModelState::Kind::ready:
            break;
    }
    // Ready, and any kind outside the switch, shows the ready text.
    return QCoreApplication::translate("SettingsPage", "готово");
}

QString defaultInputLabel(const QString& defaultName) {
    // An empty name, when no default input was found or the listing failed, gives the plain label;
    // otherwise the default's name is appended.
    return defaultName.isEmpty()
               ? QCoreApplication::translate("SettingsPage", "Системный (по умолчанию)")
               : QCoreApplication::translate("SettingsPage", "Системный — ") + defaultName;
}

QString appVersionText(std::string_view version, std::string_view revision) {
    // Empty parts get placeholders: version "1.2" with an empty revision gives "1.2 (build ?)",
    // and an empty version gives "0.0".
    const QString v = version.empty()
                          ? QStringLiteral("0.0")
                          : QString::fromUtf8(version.data(), qsizetype(version.size()));
    const QString b = revision.empty()
                          ? QStringLiteral("?")
                          : QString::fromUtf8(revision.data(), qsizetype(revision.size()));
    return v + QStringLiteral(" (build ") + b + QLatin1Char(')');
}

QString fuzzyPercentText(double threshold) {
    // No decimals: 0.237 shows as "24%".
    return QString::asprintf("%.0f%%", threshold * 100);
}

// ---- StatusRow ----

StatusRow::StatusRow(const QString& title, const QString& help, QWidget* parent) : QWidget(parent) {
    // The dot on the left, then a column with the bold title, its hint and the status text, then
    // any buttons.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(8);
    // An empty widget that only reserves space; paintEvent draws the coloured dot at its geometry.
    dot_ = new QWidget(this);
    dot_->setFixedSize(10, 10);
    row->addWidget(dot_, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    auto* heading = new QHBoxLayout;
    heading->setSpacing(6);
    auto* name = new QLabel(title, this);
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    heading->addWidget(name);
    if (!help.isEmpty()) {
        heading->addWidget(new HelpHint(help, this));
    }
    heading->addStretch(1);
    column->addLayout(heading);
    // Holds the "checking" text until the first setLine.
    text_ = secondary(QCoreApplication::translate("SettingsPage", "проверяется…"), this);
    column->addWidget(text_);
    row->addLayout(column, 1);
    // Starts empty; addButton fills it.
    buttons_ = new QHBoxLayout;
    buttons_->setSpacing(6);
    row->addLayout(buttons_);
    // The dot sits level with the title line.
    row->setAlignment(dot_, Qt::AlignTop);
    dot_->setContentsMargins(0, 0, 0, 0);
}

// Only the level is stored for painting, so update() is needed to redraw the dot in its new
// colour.
void StatusRow::setLine(const StatusLine& line) {
    level_ = line.level;
    text_->setText(line.text);
    update();
}

QString StatusRow::text() const {
    return text_->text();
}

// Takes buttons made without a parent and reparents them to the row.
void StatusRow::addButton(QPushButton* button) {
    button->setParent(this);
    buttons_->addWidget(button, 0, Qt::AlignTop);
}

// Draws over the base widget so the dot appears at the placeholder's place.
void StatusRow::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(levelColor(level_));
    const QRect spot = dot_->geometry();
    // Centred on the first line of text.
    const int line = fontMetrics().height();
    // Moves the 10 px dot to the middle of the title line: a 17 px line height gives (17 − 10) / 2
    // + 1 = 4.5 px down.
    p.drawEllipse(QRectF(spot.x(), spot.y() + (line - 10) / 2.0 + 1, 10, 10));
}

// ---- SettingsPage ----

SettingsPage::SettingsPage(Services services, QWidget* parent)
    : QWidget(parent), s_(std::move(services)) {
    // One thread, so device listings run one at a time in request order; QThreadPool waits for a
    // running task when it is destroyed.
    pool_.setMaxThreadCount(1);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);

    // The column is capped at 760 px and centred by the stretches on both sides.
    auto* content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("settingsContent"));
    auto* centre = new QHBoxLayout(content);
    centre->setContentsMargins(16, 16, 16, 16);
    auto* column = new QWidget(content);
    column->setMaximumWidth(760);
    auto* page = new QVBoxLayout(column);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(6);
    centre->addStretch(0);
    centre->addWidget(column, 1);
    centre->addStretch(0);
    scroll->setWidget(content);

    // The order of these calls is the order of the cards on screen. buildSystemSection must run
    // before refreshSystem at the end, because it creates the rows that refreshSystem looks up.
    buildModelSection(page);
    buildMicrophoneSection(page);
    buildActivationSection(page);
    buildRecognitionSection(page);
    buildBlocklistSection(page);
    buildAboutSection(page);
    buildSystemSection(page);
    page->addStretch(1);

    // Connected after the build, whose follow() calls already ran each refresher once.
    connect(&s_.settings, &AppSettings::changed, this, [this](const QString& key) {
        // Every refresher registered for the key runs. For example "quietMode" has both its
        // toggle's refresher and the one that greys the HUD box.
        const auto [first, last] = followers_.equal_range(key);
        for (auto it = first; it != last; ++it) {
            it->second();
        }
    });
    // Every engine's transcriber is watched, not only the selected one, so the status stays right
    // after a switch of engine.
    for (STTEngine engine : allSTTEngines()) {
        connect(&s_.engines.transcriber(engine), &ISpeechTranscriber::stateChanged, this,
                [this] { refreshModelStatus(); });
    }
    connect(&s_.system, &SystemStatus::changed, this, &SettingsPage::refreshSystem);
    // The timer only asks for a refresh; the new report arrives through SystemStatus::changed and
    // refreshSystem.
    systemTimer_.setInterval(kSystemRefreshMs);
    connect(&systemTimer_, &QTimer::timeout, this, [this] { s_.system.refresh(); });
    // First filled from whatever report SystemStatus already holds.
    refreshSystem();
}

SettingsPage::~SettingsPage() = default;

// The refresher runs at once, so the control shows the stored value before any change; it is then
// kept under the key as a Latin-1 QString.
void SettingsPage::follow(const char* key, std::function<void()> refresh) {
    refresh();
    followers_.emplace(QString::fromLatin1(key), std::move(refresh));
}

namespace {

// A titled card that the section's rows go into.
QVBoxLayout* section(QVBoxLayout* page, const QString& title) {
    // Heading and card are owned by the page column the layout is set on.
    QWidget* owner = page->parentWidget();
    auto* heading = new QLabel(title, owner);
    QFont font = heading->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.15);
    heading->setFont(font);
    heading->setContentsMargins(4, 12, 0, 2);
    page->addWidget(heading);
    auto* card = new QFrame(owner);
    card->setObjectName(QStringLiteral("settingsCard"));
    // The object-name selector styles only the card frame, not the widgets inside it.
    card->setStyleSheet(
        QStringLiteral("#settingsCard { background: palette(base); border: 1px solid "
                       "palette(midlight); border-radius: 8px; }"));
    // The card's layout is returned so the section's rows go inside the frame.
    auto* rows = new QVBoxLayout(card);
    rows->setContentsMargins(14, 10, 14, 10);
    rows->setSpacing(8);
    page->addWidget(card);
    return rows;
}

}  // namespace

// Builds a checkbox with a hint for one boolean setting through a getter and setter pair, keyed by
// the setting's name.
QWidget* SettingsPage::toggle(const QString& label, const QString& help,
                              bool (AppSettings::*get)() const,
                              void (AppSettings::*set)(const bool&), const char* key) {
    // Made without a parent; the caller's addWidget reparents it.
    auto* holder = new QWidget;
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* box = new QCheckBox(label, holder);
    // The settings key doubles as the box's object name.
    box->setObjectName(QString::fromLatin1(key));
    row->addWidget(box);
    row->addWidget(new HelpHint(help, holder));
    row->addStretch(1);
    // If the setter emits changed for this key, the refresher below sets the same state with the
    // box's signals blocked, so no second toggled follows.
    connect(box, &QCheckBox::toggled, this, [this, set](bool on) { (s_.settings.*set)(on); });
    follow(key, [this, box, get] {
        // Without the blocker, setChecked would emit toggled and write the value straight back.
        const QSignalBlocker quiet(box);
        box->setChecked((s_.settings.*get)());
    });
    return holder;
}

void SettingsPage::buildModelSection(QVBoxLayout* page) {
    QVBoxLayout* card =
        section(page, QCoreApplication::translate("SettingsPage", "Модель распознавания"));

    // Items show the engine's display text and carry its raw value as data, which both handlers
    // below look up.
    auto* engine = new QComboBox;
    engine->setObjectName(QString::fromLatin1(AppSettings::kSttEngineKey));
    for (STTEngine e : allSTTEngines()) {
        engine->addItem(displayText(e),
                        QString::fromLatin1(rawValue(e).data(), qsizetype(rawValue(e).size())));
    }
    // When the engine knows its download size, that fills the help text's %1; otherwise a fixed
    // approximate size does.
    const std::optional<std::int64_t> parakeetBytes =
        s_.engines.transcriber(STTEngine::parakeet).downloadBytes();
    labelledRow(card, QCoreApplication::translate("SettingsPage", "Движок"),
                helpText(kEngineHelp)
                    .arg(parakeetBytes ? downloadSizeText(*parakeetBytes)
                                       : QCoreApplication::translate("SettingsPage", "~650 МБ")),
                engine);
    connect(engine, &QComboBox::currentIndexChanged, this, [this, engine](int index) {
        const auto chosen = sttEngineFromRaw(engine->itemData(index).toString().toStdString());
        // An unknown raw value is ignored, and so is choosing the engine already stored; only a
        // real change is saved and reloads a model.
        if (!chosen || s_.settings.sttEngineRaw() == rawValue(*chosen)) {
            return;
        }
        s_.settings.setSttEngine(*chosen);
        DebugLog::log("Settings: engine set to " + std::string(rawValue(*chosen)) +
                      "; reloading its model");
        // The newly chosen engine's model is reloaded at once rather than at the next dictation.
        s_.engines.transcriber(*chosen).reload();
    });

    auto* model = new QComboBox;
    model->setObjectName(QStringLiteral("modelName"));
    for (WhisperModelChoice m : allWhisperModelChoices()) {
        model->addItem(displayText(m),
                       QString::fromLatin1(rawValue(m).data(), qsizetype(rawValue(m).size())));
    }
    // The model row is wrapped in its own widget so the engine refresher can hide it as a whole.
    whisperModelRow_ = new QWidget;
    auto* modelRow = new QVBoxLayout(whisperModelRow_);
    modelRow->setContentsMargins(0, 0, 0, 0);
    labelledRow(modelRow, QCoreApplication::translate("SettingsPage", "Модель Whisper"),
                helpText(kWhisperModelHelp), model);
    card->addWidget(whisperModelRow_);
    connect(model, &QComboBox::currentIndexChanged, this, [this, model](int index) {
        const std::string raw = model->itemData(index).toString().toStdString();
        // An empty raw value or the model already stored does nothing; otherwise the choice is
        // saved and STTEngine::sonabel's transcriber reloads.
        if (raw.empty() || s_.settings.modelName() == raw) {
            return;
        }
        s_.settings.setModelName(raw);
        DebugLog::log("Settings: Whisper model set to " + raw + "; reloading");
        s_.engines.transcriber(STTEngine::sonabel).reload();
    });
    follow(AppSettings::kSttEngineKey, [this, engine] {
        const QSignalBlocker quiet(engine);
        engine->setCurrentIndex(
            engine->findData(QString::fromLatin1(rawValue(s_.settings.sttEngine()).data())));
        // The Whisper model row is hidden while Parakeet is the engine.
        whisperModelRow_->setVisible(s_.settings.sttEngine() != STTEngine::parakeet);
        // A change of engine changes which state modelStatus shows.
        refreshModelStatus();
    });
    follow("modelName", [this, model] {
        const QSignalBlocker quiet(model);
        model->setCurrentIndex(model->findData(QString::fromStdString(s_.settings.modelName())));
    });

    auto* status = new QHBoxLayout;
    status->setSpacing(6);
    status->addWidget(
        new QLabel(QCoreApplication::translate("SettingsPage", "Статус:"), card->parentWidget()));
    // Created after the engine refresher first ran, which is why refreshModelStatus checks for it.
    modelStatus_ = secondary(QString(), card->parentWidget());
    modelStatus_->setObjectName(QStringLiteral("modelStatus"));
    // Kept on one line; refreshModelStatus puts the full text in the tooltip.
    modelStatus_->setWordWrap(false);
    status->addWidget(modelStatus_, 1);
    loadNow_ = new QPushButton(QCoreApplication::translate("SettingsPage", "Загрузить сейчас"),
                               card->parentWidget());
    loadNow_->setObjectName(QStringLiteral("loadNow"));
    status->addWidget(loadNow_);
    status->addWidget(new HelpHint(helpText(kLoadNowHelp), card->parentWidget()));
    auto* reload = new QPushButton(QCoreApplication::translate("SettingsPage", "Перезагрузить"),
                                   card->parentWidget());
    reload->setObjectName(QStringLiteral("reload"));
    status->addWidget(reload);
    status->addWidget(new HelpHint(helpText(kReloadHelp), card->parentWidget()));
    card->addLayout(status);
    // Both buttons act on whichever engine is selected at the time of the click.
    connect(loadNow_, &QPushButton::clicked, this,
            [this] { s_.engines.selected().ensureLoaded(); });
    connect(reload, &QPushButton::clicked, this, [this] { s_.engines.selected().reload(); });

    card->addWidget(
        toggle(QCoreApplication::translate("SettingsPage", "Грузить модель при запуске приложения"),
               helpText(kEagerLoadHelp), &AppSettings::eagerLoad, &AppSettings::setEagerLoad,
               "eagerLoad"));
    card->addWidget(
        toggle(QCoreApplication::translate("SettingsPage", "Распознавать во время записи"),
               helpText(kEagerTranscriptionHelp), &AppSettings::eagerTranscription,
               &AppSettings::setEagerTranscription, "eagerTranscription"));
    // Runs once now that the status label and the load button exist.
    refreshModelStatus();
}

void SettingsPage::refreshModelStatus() {
    // The engine follower above calls this before the status label exists; that first call does
    // nothing.
    if (!modelStatus_) {
        return;
    }
    const ModelState state = s_.engines.state();
    modelStatus_->setText(modelStatusText(state));
    modelStatus_->setToolTip(modelStatus_->text());
    // Loading is offered in every state but ready, including errors and downloads.
    loadNow_->setEnabled(state.kind != ModelState::Kind::ready);
}

void SettingsPage::buildMicrophoneSection(QVBoxLayout* page) {
    QVBoxLayout* card = section(page, QCoreApplication::translate("SettingsPage", "Микрофон"));
    // Its first item is the system default, whose data is an empty UID.
    devices_ = new QComboBox;
    devices_->setObjectName(QStringLiteral("inputDeviceUID"));
    devices_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    devices_->setMinimumContentsLength(24);
    labelledRow(card, QCoreApplication::translate("SettingsPage", "Устройство ввода"),
                helpText(kDeviceHelp), devices_);
    auto* refresh = new QPushButton(QCoreApplication::translate("SettingsPage", "Обновить список"),
                                    card->parentWidget());
    refresh->setObjectName(QStringLiteral("refreshDevices"));
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(refresh);
    row->addWidget(new HelpHint(helpText(kRefreshDevicesHelp), card->parentWidget()));
    card->addLayout(row);
    connect(refresh, &QPushButton::clicked, this, &SettingsPage::reloadInputDevices);
    // Writes the chosen item's UID; the default entry writes the empty one.
    connect(devices_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0) {
            s_.settings.setInputDeviceUID(devices_->itemData(index).toString().toStdString());
        }
    });
    // Shows just the default entry until the first listing arrives. The list's ok flag is false,
    // so a stored microphone is not yet marked as unplugged.
    showDevices({});
    // A stored UID missing from the list leaves the selection as showDevices set it.
    follow("inputDeviceUID", [this] {
        const QSignalBlocker quiet(devices_);
        const int index = devices_->findData(QString::fromStdString(s_.settings.inputDeviceUID()));
        if (index >= 0) {
            devices_->setCurrentIndex(index);
        }
    });
}

void SettingsPage::reloadInputDevices() {
    // Each request takes the next round number. For example, if round 4 answers after round 5 it
    // is dropped, and the newer list stays.
    const std::uint64_t round = ++deviceRound_;
    // The audio backend is reached by raw pointer and the page through a QPointer, because the
    // task may finish after the page is gone.
    AudioCaptureBackend* audio = &s_.audio;
    const QPointer<SettingsPage> self(this);
    // Runs on the page's single pool thread, off the main thread.
    pool_.start([self, audio, round] {
        // A thrown listing is logged and yields an empty list with ok false, so nothing is marked
        // unplugged.
        DeviceList list = common::guarded(
            [audio] {
                AudioDevices devices(*audio);
                DeviceList found;
                // ok marks a listing that completed, which showDevices needs before it may call
                // the stored device unplugged.
                found.ok = true;
                found.devices = devices.inputDevices();
                // The default input's name goes into the first entry's label; with none, the label
                // has no name.
                if (const auto fallback = devices.defaultInput()) {
                    found.defaultName = QString::fromStdString(fallback->name);
                }
                return found;
            },
            [](const std::string& what) {
                DebugLog::log("Settings: listing the input devices failed — " + what);
                return DeviceList{};
            });
        // An older answer arriving after a newer one is left unshown.
        postIfCurrent(self, &SettingsPage::deviceRound_, round, [self, list = std::move(list)] {
            self->showDevices(list);
            // Emitted after every list is shown, including one from a failed listing.
            emit self->inputDevicesShown();
        });
    });
}

void SettingsPage::showDevices(const DeviceList& list) {
    // Rebuilding the items would otherwise emit currentIndexChanged and overwrite the stored UID
    // with the first item's.
    const QSignalBlocker quiet(devices_);
    devices_->clear();
    // The empty data marks "follow the system default".
    devices_->addItem(defaultInputLabel(list.defaultName), QString());
    for (const AudioInputDevice& device : list.devices) {
        devices_->addItem(QString::fromStdString(device.name), QString::fromStdString(device.uid));
    }
    const QString stored = QString::fromStdString(s_.settings.inputDeviceUID());
    // An empty stored UID matches this default entry at index 0.
    int index = devices_->findData(stored);
    if (index < 0 && list.ok) {
        // The chosen microphone is unplugged: it stays chosen (the recorder falls back to the
        // default meanwhile), and the list says so instead of pretending the default was picked.
        devices_->addItem(
            QCoreApplication::translate("SettingsPage", "%1 (не подключён)").arg(stored), stored);
        index = devices_->count() - 1;
    }
    // Not found with a failed listing shows the default entry, and the stored UID stays unchanged.
    devices_->setCurrentIndex(std::max(index, 0));
}

// One checkbox over a text setting: ticked stores the uinput path and unticked stores auto.
QWidget* SettingsPage::uinputChoice() {
    auto* holder = new QWidget;
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* box =
        new QCheckBox(QCoreApplication::translate(
                          "SettingsPage", "Вставлять через виртуальную клавиатуру /dev/uinput"),
                      holder);
    box->setObjectName(QString::fromLatin1(kKeyPostingPathKey));
    row->addWidget(box);
    row->addWidget(new HelpHint(helpText(kUinputHelp), holder));
    row->addStretch(1);
    // Unticking always stores auto, whatever path was stored before.
    connect(box, &QCheckBox::toggled, this, [this](bool on) {
        s_.settings.setKeyPostingPath(on ? kKeyPostingUinput : kKeyPostingAuto);
    });
    follow(kKeyPostingPathKey, [this, box] {
        const QSignalBlocker quiet(box);
        // Ticked only when the stored path is exactly uinput; any other value shows unticked.
        box->setChecked(s_.settings.keyPostingPath() == kKeyPostingUinput);
    });
    return holder;
}

void SettingsPage::buildActivationSection(QVBoxLayout* page) {
    QVBoxLayout* card = section(page, QCoreApplication::translate("SettingsPage", "Активация"));
    auto* hotkey = new QComboBox;
    hotkey->setObjectName(QStringLiteral("hotkey"));
    // Asked once, when the labels are built; the labels do not change later if the answer does.
    const bool fnReported = s_.keyMonitors.reportsFnKey();
    for (HotkeyKind kind : allHotkeyKinds()) {
        hotkey->addItem(hotkeyOptionLabel(kind, fnReported),
                        QString::fromLatin1(rawValue(kind).data()));
    }
    labelledRow(card, QCoreApplication::translate("SettingsPage", "Hotkey (удержание)"),
                helpText(kHotkeyHelp), hotkey);
    connect(hotkey, &QComboBox::currentIndexChanged, this, [this, hotkey](int index) {
        // An unknown raw value changes nothing and does not restart the monitor.
        const auto kind = hotkeyKindFromRaw(hotkey->itemData(index).toString().toStdString());
        if (!kind) {
            return;
        }
        s_.settings.setHotkeyRaw(std::string(rawValue(*kind)));
        // The monitor watches the key it was started with; a new one needs a new start.
        s_.hotkeys.start(*kind);
    });
    follow("hotkey", [this, hotkey] {
        const QSignalBlocker quiet(hotkey);
        // A stored value that does not parse shows as fn.
        const HotkeyKind kind = hotkeyKindFromRaw(s_.settings.hotkeyRaw()).value_or(HotkeyKind::fn);
        hotkey->setCurrentIndex(hotkey->findData(QString::fromLatin1(rawValue(kind).data())));
    });
    // Stays hidden until refreshSystem finds a key bound by the desktop.
    desktopKey_ = new QLabel(card->parentWidget());
    desktopKey_->setObjectName(QStringLiteral("desktopKey"));
    desktopKey_->setWordWrap(true);
    desktopKey_->hide();
    card->addWidget(desktopKey_);
    // Its visibility and text are set only in refreshSystem.
    fallbackAdvice_ = new QLabel(card->parentWidget());
    fallbackAdvice_->setObjectName(QStringLiteral("shortcutAdvice"));
    fallbackAdvice_->setWordWrap(true);
    fallbackAdvice_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    fallbackAdvice_->setStyleSheet(QStringLiteral("color: #b36b00;"));
    card->addWidget(fallbackAdvice_);

    card->addWidget(toggle(QCoreApplication::translate(
                               "SettingsPage", "Автоматически вставлять в активное поле (Ctrl+V)"),
                           helpText(kAutoPasteHelp), &AppSettings::autoPaste,
                           &AppSettings::setAutoPaste, "autoPaste"));
    card->addWidget(uinputChoice());
    card->addWidget(
        toggle(QCoreApplication::translate("SettingsPage", "Оставлять текст в буфере обмена"),
               helpText(kKeepClipboardHelp), &AppSettings::alwaysKeepInClipboard,
               &AppSettings::setAlwaysKeepInClipboard, "alwaysKeepInClipboard"));
    // Kept in a variable so the quietMode follower can reach its checkbox.
    QWidget* hud =
        toggle(QCoreApplication::translate("SettingsPage", "Показывать HUD с результатом"),
               helpText(kResultHudHelp), &AppSettings::showResultHUD,
               &AppSettings::setShowResultHUD, "showResultHUD");
    card->addWidget(hud);
    card->addWidget(toggle(
        QCoreApplication::translate("SettingsPage", "Тихий режим — отключить все уведомления"),
        helpText(kQuietHelp), &AppSettings::quietMode, &AppSettings::setQuietMode, "quietMode"));
    // findChild finds the holder's only checkbox, the one toggle() built.
    follow("quietMode", [this, hud] {
        // Greyed, not unticked: the stored choice comes back with the notifications.
        hud->findChild<QCheckBox*>()->setEnabled(!s_.settings.quietMode());
    });

    // Not a toggle(): the state lives in LoginAutostart, not in AppSettings, so it is read from
    // enabled().
    auto* autostartRow = new QWidget(card->parentWidget());
    auto* row = new QHBoxLayout(autostartRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* autostart = new QCheckBox(
        QCoreApplication::translate("SettingsPage", "Запускать при входе в систему"), autostartRow);
    autostart->setObjectName(QStringLiteral("loginAutostart"));
    autostart->setChecked(s_.autostart.enabled());
    row->addWidget(autostart);
    row->addWidget(new HelpHint(helpText(kAutostartHelp), autostartRow));
    row->addStretch(1);
    card->addWidget(autostartRow);
    autostartError_ = new QLabel(card->parentWidget());
    autostartError_->setWordWrap(true);
    autostartError_->setStyleSheet(QStringLiteral("color: #c02020;"));
    autostartError_->hide();
    card->addWidget(autostartError_);
    // setEnabled returns a message only on failure; the box is then reset to the real state with
    // signals blocked, and the message is shown.
    connect(autostart, &QCheckBox::toggled, this, [this, autostart](bool on) {
        if (const auto failure = s_.autostart.setEnabled(on)) {
            const QSignalBlocker quiet(autostart);
            autostart->setChecked(s_.autostart.enabled());
            autostartError_->setText(
                QCoreApplication::translate("SettingsPage", "Не удалось изменить автозапуск: ") +
                QString::fromStdString(*failure));
            autostartError_->show();
            return;
        }
        // A successful change clears an error left from an earlier attempt.
        autostartError_->hide();
    });
    // Keeps the box in step when the autostart state changes by another route. The box is the
    // connection's context, so the connection ends with it.
    connect(&s_.autostart, &LoginAutostart::changed, autostart, [autostart](bool on) {
        const QSignalBlocker quiet(autostart);
        autostart->setChecked(on);
    });
}

void SettingsPage::buildRecognitionSection(QVBoxLayout* page) {
    QVBoxLayout* card = section(page, QCoreApplication::translate("SettingsPage", "Распознавание"));
    auto* language = new QComboBox;
    language->setObjectName(QStringLiteral("language"));
    // Items carry the language codes that are stored.
    language->addItem(QCoreApplication::translate("SettingsPage", "Русский"), QStringLiteral("ru"));
    language->addItem(QStringLiteral("English"), QStringLiteral("en"));
    language->addItem(QStringLiteral("Auto"), QStringLiteral("auto"));
    labelledRow(card, QCoreApplication::translate("SettingsPage", "Язык"), helpText(kLanguageHelp),
                language);
    connect(language, &QComboBox::currentIndexChanged, this, [this, language](int index) {
        s_.settings.setLanguage(language->itemData(index).toString().toStdString());
    });
    follow("language", [this, language] {
        const QSignalBlocker quiet(language);
        // A stored code not in the list gives index −1, which leaves the box with no selection.
        language->setCurrentIndex(
            language->findData(QString::fromStdString(s_.settings.language())));
    });

    card->addWidget(
        toggle(QCoreApplication::translate("SettingsPage", "Подсказывать модели про пунктуацию"),
               helpText(kPromptHelp), &AppSettings::punctuationPrompt,
               &AppSettings::setPunctuationPrompt, "punctuationPrompt"));
    card->addWidget(toggle(QCoreApplication::translate("SettingsPage", "Нормализовать числа"),
                           helpText(kNumbersHelp), &AppSettings::normalizeNumbers,
                           &AppSettings::setNormalizeNumbers, "normalizeNumbers"));
    card->addWidget(
        toggle(QCoreApplication::translate("SettingsPage", "Исправлять знаки в конце предложений"),
               helpText(kFixPunctuationHelp), &AppSettings::fixPunctuation,
               &AppSettings::setFixPunctuation, "fixPunctuation"));
    card->addWidget(
        toggle(QCoreApplication::translate("SettingsPage", "Авто-форматирование (списки, абзацы)"),
               helpText(kFormatHelp), &AppSettings::autoFormat, &AppSettings::setAutoFormat,
               "autoFormat"));
    card->addWidget(toggle(
        QCoreApplication::translate("SettingsPage", "Автоматически добавлять смайлы"),
        helpText(kEmojiHelp), &AppSettings::autoEmoji, &AppSettings::setAutoEmoji, "autoEmoji"));
    card->addWidget(
        toggle(QCoreApplication::translate("SettingsPage", "Нечёткое сравнение (fuzzy)"),
               helpText(kFuzzyHelp), &AppSettings::fuzzyMatching, &AppSettings::setFuzzyMatching,
               "fuzzyMatching"));
    card->addWidget(
        toggle(QCoreApplication::translate("SettingsPage", "Автодобавление исправлений в словарь"),
               helpText(kAutoLearnHelp), &AppSettings::autoLearnCorrections,
               &AppSettings::setAutoLearnCorrections, "autoLearnCorrections"));

    auto* fuzzyRow = new QWidget(card->parentWidget());
    fuzzyRow->setObjectName(QStringLiteral("fuzzyThresholdRow"));
    auto* row = new QHBoxLayout(fuzzyRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(new QLabel(
        QCoreApplication::translate("SettingsPage", "Чувствительность fuzzy:"), fuzzyRow));
    row->addWidget(new HelpHint(helpText(kThresholdHelp), fuzzyRow));
    row->addStretch(1);
    // Steps of a thousandth stand for the continuous 0.1…0.5.
    auto* slider = new QSlider(Qt::Horizontal, fuzzyRow);
    slider->setObjectName(QStringLiteral("fuzzyThreshold"));
    // 100 to 500 thousandths stand for 0.1 to 0.5.
    slider->setRange(100, 500);
    slider->setMaximumWidth(220);
    slider->setMinimumWidth(160);
    row->addWidget(slider);
    auto* value = new QLabel(fuzzyRow);
    value->setObjectName(QStringLiteral("fuzzyThresholdValue"));
    value->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    value->setFixedWidth(44);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(value);
    card->addWidget(fuzzyRow);
    // A slider value of 250 stores 0.25.
    connect(slider, &QSlider::valueChanged, this,
            [this](int thousandths) { s_.settings.setFuzzyThreshold(thousandths / 1000.0); });
    // The percentage label is updated only here, when the stored threshold changes; the slider
    // itself never writes to it.
    follow("fuzzyThreshold", [this, slider, value] {
        const QSignalBlocker quiet(slider);
        const double threshold = s_.settings.fuzzyThreshold();
        // Rounds to the nearest thousandth: a stored 0.25 gives 250.
        slider->setValue(static_cast<int>(std::lround(threshold * 1000)));
        value->setText(fuzzyPercentText(threshold));
    });
    // The threshold row shows only while fuzzy matching is on.
    follow("fuzzyMatching",
           [this, fuzzyRow] { fuzzyRow->setVisible(s_.settings.fuzzyMatching()); });

    auto* confirmations = new QSpinBox;
    confirmations->setObjectName(QStringLiteral("minConfirmedToApply"));
    // Between 1 and 10 confirmations.
    confirmations->setRange(1, 10);
    confirmations->setSingleStep(1);
    QFont bold = confirmations->font();
    bold.setBold(true);
    confirmations->setFont(bold);
    labelledRow(
        card,
        QCoreApplication::translate("SettingsPage", "Порог подтверждений для автоподстановки:"),
        helpText(kConfirmationsHelp), confirmations);
    connect(confirmations, &QSpinBox::valueChanged, this,
            [this](int count) { s_.settings.setMinConfirmedToApply(count); });
    follow("minConfirmedToApply", [this, confirmations] {
        const QSignalBlocker quiet(confirmations);
        confirmations->setValue(static_cast<int>(s_.settings.minConfirmedToApply()));
    });
}

void SettingsPage::buildBlocklistSection(QVBoxLayout* page) {
    QVBoxLayout* card =
        section(page, QCoreApplication::translate("SettingsPage", "Фильтр галлюцинаций"));
    // The reset button sits at the right of the heading row.
    auto* reset = new QPushButton(QCoreApplication::translate("SettingsPage", "Сбросить"),
                                  card->parentWidget());
    reset->setObjectName(QStringLiteral("resetBlocklist"));
    QHBoxLayout* head = labelledRow(
        card,
        QCoreApplication::translate("SettingsPage", "Фразы для удаления (по одной на строку)"),
        helpText(kBlocklistHelp), reset);
    (void)head;
    auto* editor = new QPlainTextEdit(card->parentWidget());
    editor->setObjectName(QStringLiteral("hallucinationBlocklist"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(12);
    editor->setFont(mono);
    editor->setMinimumHeight(110);
    editor->setTabChangesFocus(true);
    editor->setStyleSheet(QStringLiteral(
        "QPlainTextEdit { border: 1px solid rgba(128,128,128,64); border-radius: 6px; }"));
    card->addWidget(editor);
    // Each edit stores the whole text at once.
    connect(editor, &QPlainTextEdit::textChanged, this, [this, editor] {
        s_.settings.setHallucinationBlocklist(editor->toPlainText().toStdString());
    });
    // Stores the default list; its follower then sees different text and replaces the editor's
    // contents.
    connect(reset, &QPushButton::clicked, this, [this] {
        s_.settings.setHallucinationBlocklist(std::string(kDefaultHallucinationBlocklist));
    });
    follow("hallucinationBlocklist", [this, editor] {
        const QString stored = QString::fromStdString(s_.settings.hallucinationBlocklist());
        // The user's own typing comes back here too; setting it again would move the caret.
        if (editor->toPlainText() != stored) {
            const QSignalBlocker quiet(editor);
            editor->setPlainText(stored);
        }
    });
}

void SettingsPage::buildAboutSection(QVBoxLayout* page) {
    QVBoxLayout* card = section(page, QCoreApplication::translate("SettingsPage", "О приложении"));
    auto* interfaceLanguage = new QComboBox;
    interfaceLanguage->setObjectName(QStringLiteral("interfaceLanguage"));
    // Data codes "system", "ru" and "en" are what is stored.
    interfaceLanguage->addItem(QCoreApplication::translate("SettingsPage", "Системный"),
                               QStringLiteral("system"));
    // Each language by its own name, so that a user lost in the other one finds their own.
    interfaceLanguage->addItem(QStringLiteral("Русский"), QStringLiteral("ru"));
    interfaceLanguage->addItem(QStringLiteral("English"), QStringLiteral("en"));
    labelledRow(card, QCoreApplication::translate("SettingsPage", "Язык интерфейса"),
                helpText(kInterfaceLanguageHelp), interfaceLanguage);
    // The windows are built in one language; a new one takes effect at the next start.
    auto* restartNote =
        new QLabel(QCoreApplication::translate(
                       "SettingsPage", "Язык интерфейса сменится после перезапуска Quillo."),
                   card->parentWidget());
    restartNote->setObjectName(QStringLiteral("interfaceLanguageRestart"));
    restartNote->setWordWrap(true);
    restartNote->setForegroundRole(QPalette::PlaceholderText);
    restartNote->hide();
    card->addWidget(restartNote);
    connect(interfaceLanguage, &QComboBox::currentIndexChanged, this,
            [this, interfaceLanguage](int index) {
                // Stores the code; the windows change language only at the next start, as the note
                // says.
                s_.settings.setInterfaceLanguage(
                    interfaceLanguage->itemData(index).toString().toStdString());
            });
    follow("interfaceLanguage", [this, interfaceLanguage, restartNote] {
        const QString stored = QString::fromStdString(s_.settings.interfaceLanguage());
        const QSignalBlocker quiet(interfaceLanguage);
        const int index = interfaceLanguage->findData(stored);
        // An unknown stored value selects the first item, "system".
        interfaceLanguage->setCurrentIndex(index < 0 ? 0 : index);
        // Shown while the language the stored choice resolves to differs from the running one. For
        // example, choosing English while running in Russian shows it, and switching back hides
        // it.
        restartNote->setVisible(resolvedInterfaceLanguage(s_.settings.interfaceLanguage(),
                                                          QLocale::system().language()) !=
                                currentInterfaceLanguage());
    });

    // The build's version and revision, through appVersionText's placeholders.
    auto* version =
        new QLabel(appVersionText(buildVersion(), buildRevision()), card->parentWidget());
    version->setObjectName(QStringLiteral("appVersion"));
    version->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    labelledRow(card, QCoreApplication::translate("SettingsPage", "Версия"), helpText(kVersionHelp),
                version);
    auto* openLog = new QPushButton(
        QCoreApplication::translate("SettingsPage", "Открыть папку журнала"), card->parentWidget());
    openLog->setObjectName(QStringLiteral("openLogFolder"));
    // The tooltip shows the folder's path.
    openLog->setToolTip(QString::fromStdString(s_.logFolder.string()));
    labelledRow(card, QCoreApplication::translate("SettingsPage", "Журнал отладки"),
                helpText(kLogFolderHelp), openLog);
    connect(openLog, &QPushButton::clicked, this, [this] {
        // A failed create is ignored here; openUrl logs if the desktop cannot open the folder.
        std::error_code ignored;
        // The log writes its folder on first use; a page opened before that still opens it.
        std::filesystem::create_directories(s_.logFolder, ignored);
        openUrl(QUrl::fromLocalFile(QString::fromStdString(s_.logFolder.string())));
    });
}

// The injected handler takes over when one is supplied; otherwise a desktop failure is only
// logged.
void SettingsPage::openUrl(const QUrl& url) {
    if (s_.openUrl) {
        s_.openUrl(url);
    } else if (!QDesktopServices::openUrl(url)) {
        DebugLog::log("Settings: the desktop could not open " + url.toString().toStdString());
    }
}

void SettingsPage::buildSystemSection(QVBoxLayout* page) {
    // systemRows_ keeps this card's layout, so addSystemRow can add rows to it later.
    systemRows_ =
        section(page, QCoreApplication::translate("SettingsPage", "Системные разрешения"));
    QWidget* owner = systemRows_->parentWidget();
    // Each built-in row is stored by name in builtInRows_ for refreshSystem, and the name doubles
    // as its object name.
    auto add = [this, owner](const char* name, const QString& title, const char* help) {
        auto* row = new StatusRow(title, helpText(help), owner);
        row->setObjectName(QString::fromLatin1(name));
        systemRows_->addWidget(row);
        builtInRows_.emplace(name, row);
        return row;
    };
    StatusRow* accessibility = add(
        "accessibility", QCoreApplication::translate("SettingsPage", "Служба доступности (AT-SPI)"),
        kAccessibilityHelp);
    // Made without a parent; addButton reparents it into the row.
    enableAccessibility_ = new QPushButton(QCoreApplication::translate("SettingsPage", "Включить"));
    enableAccessibility_->setObjectName(QStringLiteral("enableAccessibility"));
    accessibility->addButton(enableAccessibility_);
    // Disabled while the request runs; refreshSystem enables it again once SystemStatus is no
    // longer checking.
    connect(enableAccessibility_, &QPushButton::clicked, this, [this] {
        enableAccessibility_->setEnabled(false);
        accessibilityError_->hide();
        s_.system.enableAccessibility();
    });
    accessibilityError_ = new QLabel(owner);
    accessibilityError_->setWordWrap(true);
    accessibilityError_->setStyleSheet(QStringLiteral("color: #c02020;"));
    accessibilityError_->hide();
    systemRows_->addWidget(accessibilityError_);
    // The reason stays shown until the next click hides it.
    connect(&s_.system, &SystemStatus::accessibilityFailed, this, [this](const QString& why) {
        accessibilityError_->setText(
            QCoreApplication::translate("SettingsPage",
                                        "Не удалось включить службу доступности: ") +
            why);
        accessibilityError_->show();
    });
    add("keySource", QCoreApplication::translate("SettingsPage", "Глобальная клавиша"),
        kKeySourceHelp);
    add("soundServer", QCoreApplication::translate("SettingsPage", "Звуковой сервер"),
        kSoundServerHelp);
    add("pastePath", QCoreApplication::translate("SettingsPage", "Вставка клавишами"),
        kPastePathHelp);
}

// Rows added here are not stored in builtInRows_, so systemRow() cannot find them; the caller
// keeps the pointer.
StatusRow* SettingsPage::addSystemRow(const QString& title, const QString& help) {
    auto* row = new StatusRow(title, help, systemRows_->parentWidget());
    systemRows_->addWidget(row);
    return row;
}

// Null for a name not built in buildSystemSection.
StatusRow* SettingsPage::systemRow(std::string_view name) const {
    const auto it = builtInRows_.find(name);
    // refreshSystem asks only for the four names buildSystemSection adds, so its lookups find a
    // row.
    return it == builtInRows_.end() ? nullptr : it->second;
}

void SettingsPage::refreshSystem() {
    const SystemReport& report = s_.system.report();
    const StatusLine accessibility = accessibilityLine(report);
    systemRow("accessibility")->setLine(accessibility);
    // The button shows for every level but ok, and is disabled while a check is running.
    enableAccessibility_->setVisible(accessibility.level != StatusLevel::ok);
    enableAccessibility_->setEnabled(!s_.system.checking());
    // The key source's access is read once and used both for its row and for the fallback advice
    // below.
    const GlobalKeyAccess access = s_.keyMonitors.globalAccess();
    systemRow("keySource")
        ->setLine(keySourceLine(access, s_.keyMonitors.globalSourceName(), report,
                                s_.keyMonitors.globalKeyRefused()));
    // Where the desktop binds the key, the list above chooses nothing: say which key it is.
    const QString trigger = QString::fromStdString(s_.keyMonitors.globalTriggerDescription());
    // An empty description means the list above chooses the key, and the label hides.
    desktopKey_->setVisible(!trigger.isEmpty());
    desktopKey_->setText(
        QCoreApplication::translate("SettingsPage",
                                    "Клавишу записи назначил рабочий стол: %1. Изменить её "
                                    "можно в его настройках сочетаний клавиш.")
            .arg(trigger));
    systemRow("soundServer")->setLine(soundServerLine(report));
    systemRow("pastePath")->setLine(pastePathLine(report));

    // The same assessment the application makes at start; the advice shows only while a fallback
    // is needed.
    const ShortcutFallback fallback = ShortcutFallback::assess(access, currentSession().wayland());
    fallbackAdvice_->setVisible(fallback.needed);
    if (fallback.needed) {
        fallbackAdvice_->setText(
            QString::fromStdString(fallback.advice()) +
            QCoreApplication::translate(
                "SettingsPage",
                "\nGNOME: Настройки → Клавиатура → Комбинации клавиш → Дополнительные "
                "комбинации → «+».\n"
                "KDE: Параметры системы → Комбинации клавиш → Добавить команду.\n"
                "sway (с удержанием, как у клавиши записи): в ~/.config/sway/config "
                "«bindsym --no-repeat КЛАВИША exec quillo start» и "
                "«bindsym --release КЛАВИША exec quillo stop»."));
    }
}

// Each showing lists the microphones again, asks for a fresh system report and starts polling.
void SettingsPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    reloadInputDevices();
    s_.system.refresh();
    systemTimer_.start();
}

// Stops polling while the page is hidden; the next showing starts it again.
void SettingsPage::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    systemTimer_.stop();
}
