<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="ru">
<context>
    <name>AppSettings</name>
    <message>
        <source>Fn (удержание)</source>
        <translation>Fn (hold)</translation>
    </message>
    <message>
        <source>Правый Alt / AltGr (удержание)</source>
        <translation>Right Alt / AltGr (hold)</translation>
    </message>
    <message>
        <source>Caps Lock (удержание)</source>
        <translation>Caps Lock (hold)</translation>
    </message>
    <message>
        <source>правый Alt (AltGr)</source>
        <translation>Right Alt (AltGr)</translation>
    </message>
    <message>
        <source>Правый Ctrl вместо Fn (удержание)</source>
        <translation>Right Ctrl instead of Fn (hold)</translation>
    </message>
    <message>
        <source>правый Ctrl (клавиатура не сообщает о клавише Fn)</source>
        <translation>Right Ctrl (the keyboard does not report its Fn key)</translation>
    </message>
    <message>
        <source>Sonabel (Whisper, классический)</source>
        <translation>Sonabel (Whisper, classic)</translation>
    </message>
    <message>
        <source>Parakeet TDT v3 (по умолчанию, быстрый)</source>
        <translation>Parakeet TDT v3 (default, fast)</translation>
    </message>
    <message>
        <source>large-v3-turbo, 4-bit (рекомендуется, ~632 МБ)</source>
        <translation>large-v3-turbo, 4-bit (recommended, ~632 MB)</translation>
    </message>
    <message>
        <source>large-v3-turbo (full precision, ~1.6 ГБ)</source>
        <translation>large-v3-turbo (full precision, ~1.6 GB)</translation>
    </message>
    <message>
        <source>large-v3 (макс. качество, без turbo, ~1.5 ГБ)</source>
        <translation>large-v3 (best quality, no turbo, ~1.5 GB)</translation>
    </message>
    <message>
        <source>medium (~770 МБ)</source>
        <translation>medium (~770 MB)</translation>
    </message>
    <message>
        <source>small (~480 МБ)</source>
        <translation>small (~480 MB)</translation>
    </message>
</context>
<context>
    <name>AudioCapture</name>
    <message>
        <source>Микрофон недоступен: подключи микрофон или выбери вход в настройках звука, затем нажми клавишу снова.</source>
        <translation>Microphone unavailable: connect a microphone or choose an input in the sound settings, then press the key again.</translation>
    </message>
    <message>
        <source>Микрофон недоступен: выбранный вход отключён. Подключи его или выбери другой в настройках, затем нажми клавишу снова.</source>
        <translation>Microphone unavailable: the selected input is disconnected. Reconnect it or choose another one in Settings, then press the key again.</translation>
    </message>
    <message>
        <source>Звуковой сервер недоступен: запусти PulseAudio или PipeWire (Quillo подключится сам), затем нажми клавишу снова.</source>
        <translation>Sound server unavailable: start PulseAudio or PipeWire (Quillo reconnects by itself), then press the key again.</translation>
    </message>
    <message>
        <source>Микрофон недоступен: звуковой сервер не принял формат записи 16 кГц моно. Выбери другой вход в настройках звука.</source>
        <translation>Microphone unavailable: the sound server refused the 16 kHz mono recording format. Choose another input in the sound settings.</translation>
    </message>
    <message>
        <source>Нет доступа к микрофону: разреши запись звука в настройках системы, затем нажми клавишу снова.</source>
        <translation>No access to the microphone: allow audio recording in the system settings, then press the key again.</translation>
    </message>
    <message>
        <source>Запись прервана: внутренняя ошибка записи. Нажми клавишу снова.</source>
        <translation>Recording stopped: internal recording error. Press the key again.</translation>
    </message>
    <message>
        <source>Запись не началась: звуковой сервер ответил ошибкой %1. Нажми клавишу снова.</source>
        <translation>Recording did not start: the sound server returned error %1. Press the key again.</translation>
    </message>
</context>
<context>
    <name>BusCommand</name>
    <message>
        <source>Quillo не запущен</source>
        <translation>Quillo is not running</translation>
    </message>
    <message>
        <source>нет сеансовой шины D-Bus, Quillo не найти (%1)</source>
        <translation>no D-Bus session bus, cannot find Quillo (%1)</translation>
    </message>
    <message>
        <source>Quillo не ответил: %1</source>
        <translation>Quillo did not answer: %1</translation>
    </message>
    <message>
        <source>неизвестная команда; есть %1</source>
        <translation>unknown command; available: %1</translation>
    </message>
    <message>
        <source>лишний аргумент «%1»</source>
        <translation>unexpected argument “%1”</translation>
    </message>
    <message>
        <source>неизвестная вкладка «%1»; есть %2</source>
        <translation>unknown tab “%1”; available: %2</translation>
    </message>
</context>
<context>
    <name>DashboardPage</name>
    <message>
        <source>%1 сек</source>
        <translation>%1 s</translation>
    </message>
    <message>
        <source>%1м %2с</source>
        <translation>%1m %2s</translation>
    </message>
    <message>
        <source>%1ч %2м</source>
        <translation>%1h %2m</translation>
    </message>
    <message>
        <source>КБ</source>
        <translation>KB</translation>
    </message>
    <message>
        <source>МБ</source>
        <translation>MB</translation>
    </message>
    <message>
        <source>ГБ</source>
        <translation>GB</translation>
    </message>
    <message>
        <source>ТБ</source>
        <translation>TB</translation>
    </message>
    <message>
        <source>Долгая</source>
        <translation>Slow</translation>
    </message>
    <message>
        <source>Модель ещё не скачана — в первый раз она загрузится из хаба моделей</source>
        <translation>The model is not downloaded yet: the first load fetches it from the model hub</translation>
    </message>
    <message>
        <source>Быстрая (~3 сек)</source>
        <translation>Fast (~3 s)</translation>
    </message>
    <message>
        <source>Модель уже на диске — чтение с диска займёт несколько секунд</source>
        <translation>The model is on disk: reading it takes a few seconds</translation>
    </message>
    <message>
        <source>Модель Whisper</source>
        <translation>Whisper model</translation>
    </message>
    <message>
        <source>Распознавание</source>
        <translation>Recognition</translation>
    </message>
    <message>
        <source>Всего расшифровок</source>
        <translation>Transcriptions</translation>
    </message>
    <message>
        <source>Распознано символов</source>
        <translation>Characters recognized</translation>
    </message>
    <message>
        <source>Записано аудио</source>
        <translation>Audio recorded</translation>
    </message>
    <message>
        <source>Сред. RTF</source>
        <translation>Average speed</translation>
    </message>
    <message>
        <source>Первая запись</source>
        <translation>First recording</translation>
    </message>
    <message>
        <source>Последняя запись</source>
        <translation>Latest recording</translation>
    </message>
    <message>
        <source>Словарь</source>
        <translation>Dictionary</translation>
    </message>
    <message>
        <source>Всего записей</source>
        <translation>Entries</translation>
    </message>
    <message>
        <source>Активных</source>
        <translation>Active</translation>
    </message>
    <message>
        <source>Подтверждений</source>
        <translation>Confirmations</translation>
    </message>
    <message>
        <source>Подстановок всего</source>
        <translation>Replacements</translation>
    </message>
    <message>
        <source>Точных</source>
        <translation>Exact</translation>
    </message>
    <message>
        <source>Нечётких (fuzzy)</source>
        <translation>Fuzzy</translation>
    </message>
    <message>
        <source>Место на диске</source>
        <translation>Disk usage</translation>
    </message>
    <message>
        <source>База данных</source>
        <translation>Database</translation>
    </message>
    <message>
        <source>Итого</source>
        <translation>Total</translation>
    </message>
    <message>
        <source>Настройки</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>Модель</source>
        <translation>Model</translation>
    </message>
    <message>
        <source>Порог подтверждений</source>
        <translation>Confirmation threshold</translation>
    </message>
    <message>
        <source>Старт приложения</source>
        <translation>App start</translation>
    </message>
    <message>
        <source>Следующая загрузка модели</source>
        <translation>Next model load</translation>
    </message>
    <message>
        <source>Дашборд</source>
        <translation>Dashboard</translation>
    </message>
    <message>
        <source>История и словарь выключены: файл истории не открылся.</source>
        <translation>History and dictionary are off: the history file did not open.</translation>
    </message>
    <message>
        <source>Обновить</source>
        <translation>Refresh</translation>
    </message>
    <message>
        <source>обновляется автоматически каждые 5 сек</source>
        <translation>refreshes every 5 s</translation>
    </message>
    <message>
        <source>во сколько раз быстрее реального времени</source>
        <translation>times faster than real time</translation>
    </message>
    <message>
        <source>автоматически подставляются</source>
        <translation>applied automatically</translation>
    </message>
    <message>
        <source>слов заменено из словаря</source>
        <translation>words replaced from the dictionary</translation>
    </message>
    <message>
        <source>буква-в-букву</source>
        <translation>letter for letter</translation>
    </message>
    <message>
        <source>пока ни одной</source>
        <translation>none yet</translation>
    </message>
    <message>
        <source>%1% от всех</source>
        <translation>%1% of all</translation>
    </message>
    <message>
        <source>история + словарь</source>
        <translation>history + dictionary</translation>
    </message>
    <message>
        <source>Модель Parakeet</source>
        <translation>Parakeet model</translation>
    </message>
    <message>
        <source>Не работает</source>
        <translation>Not working</translation>
    </message>
    <message>
        <source>назначьте сочетание для «quillo toggle»</source>
        <translation>assign a shortcut to “quillo toggle”</translation>
    </message>
    <message>
        <source>%1 (удержание)</source>
        <translation>%1 (hold)</translation>
    </message>
    <message>
        <source>назначена рабочим столом</source>
        <translation>set by the desktop</translation>
    </message>
    <message>
        <source>сколько раз править до автоприменения</source>
        <translation>corrections needed before it applies automatically</translation>
    </message>
    <message>
        <source>С прогревом</source>
        <translation>Preloaded</translation>
    </message>
    <message>
        <source>Модель грузится при запуске</source>
        <translation>The model loads at start</translation>
    </message>
    <message>
        <source>Модель грузится по требованию</source>
        <translation>The model loads when first needed</translation>
    </message>
    <message numerus="yes">
        <source>%n байт</source>
        <translation>
            <numerusform>%n byte</numerusform>
            <numerusform>%n bytes</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>DictionaryPage</name>
    <message>
        <source>Новая правка словаря</source>
        <translation>New dictionary correction</translation>
    </message>
    <message>
        <source>клод код</source>
        <translation>cloud code</translation>
    </message>
    <message>
        <source>предыдущее слово</source>
        <translation>previous word</translation>
    </message>
    <message>
        <source>Как распозналось</source>
        <translation>Recognized as</translation>
    </message>
    <message>
        <source>Как должно быть</source>
        <translation>Should be</translation>
    </message>
    <message>
        <source>Контекст (необяз.)</source>
        <translation>Context (optional)</translation>
    </message>
    <message>
        <source>Отмена</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Добавить</source>
        <translation>Add</translation>
    </message>
    <message>
        <source>Словарь выключен: файл истории не открылся.</source>
        <translation>The dictionary is off: the history file did not open.</translation>
    </message>
    <message>
        <source>Поиск</source>
        <translation>Search</translation>
    </message>
    <message>
        <source>Экспорт JSON</source>
        <translation>Export JSON</translation>
    </message>
    <message>
        <source>Импорт JSON</source>
        <translation>Import JSON</translation>
    </message>
    <message>
        <source>Обновить</source>
        <translation>Refresh</translation>
    </message>
    <message>
        <source>Контекст</source>
        <translation>Context</translation>
    </message>
    <message>
        <source>Активно</source>
        <translation>Active</translation>
    </message>
    <message>
        <source>Удалить</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>Снять выделение</source>
        <translation>Deselect</translation>
    </message>
    <message>
        <source>Выделить всё</source>
        <translation>Select all</translation>
    </message>
    <message>
        <source>Не удалось удалить запись словаря</source>
        <translation>Could not delete the dictionary entry</translation>
    </message>
    <message>
        <source>Не удалось добавить правку</source>
        <translation>Could not add the correction</translation>
    </message>
    <message>
        <source>Не удалось экспортировать словарь</source>
        <translation>Could not export the dictionary</translation>
    </message>
    <message>
        <source>Не удалось импортировать словарь</source>
        <translation>Could not import the dictionary</translation>
    </message>
    <message numerus="yes">
        <source>Удалить выбранное (%n)</source>
        <translation>
            <numerusform>Delete selected (%n)</numerusform>
            <numerusform>Delete selected (%n)</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Всего: %n</source>
        <translation>
            <numerusform>%n entry</numerusform>
            <numerusform>%n entries</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>DisplayProbe</name>
    <message>
        <source>дисплей X11 %1 недоступен</source>
        <translation>X11 display %1 is not available</translation>
    </message>
    <message>
        <source>сокет Wayland %1 недоступен</source>
        <translation>Wayland socket %1 is not available</translation>
    </message>
    <message>
        <source>переменные DISPLAY и WAYLAND_DISPLAY не заданы</source>
        <translation>neither DISPLAY nor WAYLAND_DISPLAY is set</translation>
    </message>
    <message>
        <source>нет графического дисплея (%1); запустите Quillo в сеансе рабочего стола</source>
        <translation>no graphical display (%1); start Quillo in a desktop session</translation>
    </message>
    <message>
        <source>; модуль Wayland для Qt ставит пакет qt6-wayland</source>
        <translation>; the Qt Wayland plugin comes with the package qt6-wayland</translation>
    </message>
    <message>
        <source>Qt не смог открыть дисплей: %1</source>
        <translation>Qt could not open the display: %1</translation>
    </message>
</context>
<context>
    <name>EditAndLearnWindow</name>
    <message>
        <source>%1с · %2 мс</source>
        <translation>%1 s · %2 ms</translation>
    </message>
    <message>
        <source>Поправь ошибки — словарь запомнит правки</source>
        <translation>Fix the mistakes and the dictionary learns the corrections</translation>
    </message>
    <message>
        <source>Исходное распознавание</source>
        <translation>Original recognition</translation>
    </message>
    <message>
        <source>После применения словаря</source>
        <translation>After the dictionary</translation>
    </message>
    <message>
        <source>Финальный текст</source>
        <translation>Final text</translation>
    </message>
    <message>
        <source>Копировать текст</source>
        <translation>Copy text</translation>
    </message>
    <message>
        <source>Отмена</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Сохранить и обучить</source>
        <translation>Save and learn</translation>
    </message>
    <message>
        <source>Правка распознавания</source>
        <translation>Edit recognition</translation>
    </message>
</context>
<context>
    <name>HelpHint</name>
    <message>
        <source>Подсказка</source>
        <translation>Hint</translation>
    </message>
</context>
<context>
    <name>HistoryPage</name>
    <message>
        <source>%1с</source>
        <translation>%1 s</translation>
    </message>
    <message>
        <source>История выключена: файл истории не открылся.</source>
        <translation>History is off: the history file did not open.</translation>
    </message>
    <message>
        <source>Когда</source>
        <translation>When</translation>
    </message>
    <message>
        <source>Длительность</source>
        <translation>Duration</translation>
    </message>
    <message>
        <source>Текст</source>
        <translation>Text</translation>
    </message>
    <message>
        <source>Открыть в Edit &amp;&amp; Learn</source>
        <translation>Open in Edit &amp;&amp; Learn</translation>
    </message>
    <message>
        <source>Удалить</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>Обновить</source>
        <translation>Refresh</translation>
    </message>
    <message>
        <source>Не удалось удалить запись</source>
        <translation>Could not delete the recording</translation>
    </message>
</context>
<context>
    <name>HomeBar</name>
    <message>
        <source>Значка в трее на этом рабочем столе нет. Закрытое окно Quillo не мешает диктовке; снова открыть его — запустить Quillo из меню приложений.</source>
        <translation>There is no tray icon on this desktop. Closing the Quillo window does not stop dictation; to open it again, start Quillo from the applications menu.</translation>
    </message>
</context>
<context>
    <name>LinuxSystemProbe</name>
    <message>
        <source>нет сеансовой шины D-Bus</source>
        <translation>no D-Bus session bus</translation>
    </message>
    <message>
        <source>служба доступности (at-spi2-core) не отвечает: %1</source>
        <translation>the accessibility service (at-spi2-core) is not answering: %1</translation>
    </message>
    <message>
        <source>служба доступности (at-spi2-core) не ответила: %1</source>
        <translation>the accessibility service (at-spi2-core) did not answer: %1</translation>
    </message>
</context>
<context>
    <name>OnboardingWindow</name>
    <message>
        <source>При первом запуске Tessaro скачает %1%2 в %3.</source>
        <translation>On first start, Tessaro downloads %1%2 to %3.</translation>
    </message>
    <message>
        <source>При первом запуске Sonabel скачает %1 в %2.</source>
        <translation>On first start, Sonabel downloads %1 to %2.</translation>
    </message>
    <message>
        <source>Добро пожаловать в Quillo</source>
        <translation>Welcome to Quillo</translation>
    </message>
    <message>
        <source>Локальная диктовка для Linux. Голос → текст с пунктуацией, без облака, с обучаемым словарём правок.</source>
        <translation>Local dictation for Linux. Voice to text with punctuation, no cloud, and a dictionary that learns from your corrections.</translation>
    </message>
    <message>
        <source>Микрофон</source>
        <translation>Microphone</translation>
    </message>
    <message>
        <source>Нужен для записи голоса.</source>
        <translation>Needed to record your voice.</translation>
    </message>
    <message>
        <source>Запросить доступ</source>
        <translation>Request access</translation>
    </message>
    <message>
        <source>Нужен и для глобального слежения за клавишей записи, и для авто-вставки текста в активное приложение: служба доступности (AT-SPI) и источник глобальных клавиш.</source>
        <translation>Needed both to watch the record key globally and to paste text into the active application: the accessibility service (AT-SPI) and a global key source.</translation>
    </message>
    <message>
        <source>Включить</source>
        <translation>Turn on</translation>
    </message>
    <message>
        <source>Не удалось включить: </source>
        <translation>Could not turn on: </translation>
    </message>
    <message>
        <source>Вставка текста</source>
        <translation>Text insertion</translation>
    </message>
    <message>
        <source>Нужна для надёжной авто-вставки текста через Ctrl+V в любое приложение: расширение XTest сервера X11 или программа xdotool (запасной путь).</source>
        <translation>Needed to paste text reliably with Ctrl+V into any application: the XTest extension of the X11 server, or xdotool as a fallback.</translation>
    </message>
    <message>
        <source>Скачивание модели</source>
        <translation>Model download</translation>
    </message>
    <message>
        <source>Проверить заново</source>
        <translation>Check again</translation>
    </message>
    <message>
        <source>Готово</source>
        <translation>Done</translation>
    </message>
    <message>
        <source>Разрешено</source>
        <translation>Allowed</translation>
    </message>
    <message>
        <source>Служба доступности: %1.
Глобальная клавиша: %2</source>
        <translation>Accessibility service: %1.
Global key: %2</translation>
    </message>
    <message>
        <source>&lt;b&gt;⚠︎ Служба доступности включена, но клавиша записи не слышна в других приложениях.&lt;/b&gt;&lt;br&gt;%1</source>
        <translation>&lt;b&gt;⚠︎ The accessibility service is on, but the record key is not heard in other applications.&lt;/b&gt;&lt;br&gt;%1</translation>
    </message>
    <message>
        <source>Quillo — начальная настройка</source>
        <translation>Quillo Setup</translation>
    </message>
</context>
<context>
    <name>PortalKeyPoster</name>
    <message>
        <source>Ждёт разрешения рабочего стола на управление клавиатурой</source>
        <translation>Waiting for the desktop to allow keyboard control</translation>
    </message>
    <message>
        <source>Разрешено: Quillo нажимает Ctrl+V через портал удалённого рабочего стола</source>
        <translation>Allowed: Quillo presses Ctrl+V through the remote desktop portal</translation>
    </message>
    <message>
        <source>Рабочий стол не разрешил Quillo нажимать клавиши: текст остаётся в буфере обмена, вставляйте его Ctrl+V</source>
        <translation>The desktop did not allow Quillo to press keys: the text stays on the clipboard, paste it with Ctrl+V</translation>
    </message>
</context>
<context>
    <name>PortalShortcutSource</name>
    <message>
        <source>Диктовка Quillo (удерживать)</source>
        <translation>Quillo dictation (hold)</translation>
    </message>
    <message>
        <source>Отменить диктовку Quillo</source>
        <translation>Cancel Quillo dictation</translation>
    </message>
</context>
<context>
    <name>PulseAudioServer</name>
    <message>
        <source>Безымянное устройство</source>
        <translation>Unnamed device</translation>
    </message>
    <message>
        <source>Системный микрофон</source>
        <translation>System microphone</translation>
    </message>
    <message>
        <source>Диктовка Quillo</source>
        <translation>Quillo dictation</translation>
    </message>
</context>
<context>
    <name>QuilloApp</name>
    <message>
        <source>другой экземпляр Quillo уже запущен, но не ответил (%1)</source>
        <translation>another Quillo is already running but did not answer (%1)</translation>
    </message>
    <message>
        <source>%1; история и словарь выключены</source>
        <translation>%1; history and dictionary are off</translation>
    </message>
</context>
<context>
    <name>SettingsPage</name>
    <message>
        <source>Какой движок распознавания использовать. Parakeet TDT v3 (по умолчанию) — быстрый движок NVIDIA через Tessaro (ONNX Runtime): ~5× быстрее и меньше памяти, чем Whisper, хорошо распознаёт русский. Знаки препинания расставляет слабее, но это компенсируется пост-обработкой. Модель %1 скачивается при первом запуске. Sonabel (Whisper) — классический движок: чуть лучше с пунктуацией и шире поддержка языков; переключитесь на него, если диктуете не на русском или важна пунктуация без пост-обработки.</source>
        <translation>Which recognition engine to use. Parakeet TDT v3 (the default) is NVIDIA&apos;s fast engine, run by Tessaro (ONNX Runtime): about 5× faster than Whisper, uses less memory and recognizes Russian well. Its punctuation is weaker, which post-processing makes up for. The model %1 is downloaded on first start. Sonabel (Whisper) is the classic engine: slightly better punctuation and many more languages; switch to it if you dictate in a language other than Russian or need punctuation without post-processing.</translation>
    </message>
    <message>
        <source>Какую модель Whisper использовать для распознавания. Крупные модели точнее, но потребляют больше RAM и дольше работают. Квантованные (4-bit) — компромисс: занимают меньше памяти при незначительной потере качества.</source>
        <translation>Which Whisper model to use. Larger models are more accurate but use more RAM and run slower. Quantized (4-bit) models are a compromise: less memory for a small loss of quality.</translation>
    </message>
    <message>
        <source>Принудительно начать загрузку выбранной модели сейчас. Полезно, если выключена опция «Грузить при запуске» и хочется подготовить модель заранее, до первой диктовки.</source>
        <translation>Start loading the selected model now. Useful when “Load the model at start” is off and you want the model ready before your first dictation.</translation>
    </message>
    <message>
        <source>Перезагрузить модель в память. Используйте, если сменили модель в списке выше или столкнулись с подозрительным поведением распознавания.</source>
        <translation>Load the model into memory again. Use it after choosing another model above, or when recognition behaves oddly.</translation>
    </message>
    <message>
        <source>Если включено, модель загружается в фоне сразу при запуске приложения (несколько секунд) и готова к первой диктовке. Если выключено (по умолчанию), модель грузится при первом нажатии клавиши записи или при открытии меню или окна Quillo.</source>
        <translation>When on, the model loads in the background as soon as the app starts (a few seconds) and is ready for the first dictation. When off (the default), the model loads on the first press of the record key, or when the menu or the Quillo window opens.</translation>
    </message>
    <message>
        <source>Если включено (по умолчанию), Quillo распознаёт законченные куски речи прямо во время диктовки, пока ты ещё говоришь, — и с Parakeet, и с Whisper. На отпускании клавиши остаётся распознать только последний кусок, поэтому ожидание текста не растёт с длиной диктовки. Результат идентичен обычному режиму (те же куски, что и при распознавании всей записи), меняется только момент распознавания. Диктовки короче 15 секунд с Parakeet распознаются целиком на отпускании. Выключи, если хочешь распознавать всё разом на отпускании клавиши.</source>
        <translation>When on (the default), Quillo recognizes finished stretches of speech while you are still talking, with both Parakeet and Whisper. When you release the key only the last stretch is left, so the wait for the text does not grow with the length of the dictation. The result is the same as without it (the same stretches as when the whole recording is recognized); only the moment of recognition changes. With Parakeet, dictations shorter than 15 seconds are recognized in one go on release. Turn it off to recognize everything at once when you release the key.</translation>
    </message>
    <message>
        <source>Какой микрофон использовать для записи. «Системный» автоматически следует за микрофоном по умолчанию, выбранным в настройках звука рабочего стола.</source>
        <translation>Which microphone to record from. “System” follows the default microphone chosen in the desktop&apos;s sound settings.</translation>
    </message>
    <message>
        <source>Пересканировать список доступных микрофонов. Полезно, если подключили новое устройство уже после открытия настроек.</source>
        <translation>Scan for microphones again. Useful when you plugged in a device after opening Settings.</translation>
    </message>
    <message>
        <source>Клавиша, удержание которой запускает запись и распознавание. Fn слышна только на клавиатурах, которые сообщают о ней системе; на остальных её место занимает правый Ctrl. Правый Alt (AltGr) и Caps Lock — альтернативы, если эта клавиша уже занята другим приложением или системой.</source>
        <translation>The key you hold to record and recognize. Fn is only heard on keyboards that report it to the system; on others, right Ctrl takes its place. Right Alt (AltGr) and Caps Lock are alternatives if that key is already used by another application or the system.</translation>
    </message>
    <message>
        <source>После распознавания Quillo сам нажимает Ctrl+V в активном приложении. Если выключено — текст просто кладётся в буфер обмена, вставлять нужно вручную.</source>
        <translation>After recognition Quillo presses Ctrl+V in the active application. When off, the text is only put on the clipboard and you paste it yourself.</translation>
    </message>
    <message>
        <source>Quillo нажимает Ctrl+V собственной виртуальной клавиатурой через /dev/uinput — и в X11, и на любом рабочем столе Wayland, без портала и без wtype. Нужен доступ на запись к /dev/uinput: правило udev из пакета Quillo даёт его при следующем входе в систему. Вступает в силу при следующем запуске Quillo; если доступа нет, Quillo выбирает путь сам.</source>
        <translation>Quillo presses Ctrl+V with its own virtual keyboard through /dev/uinput, on X11 and on any Wayland desktop, without the portal or wtype. It needs write access to /dev/uinput: the udev rule from the Quillo package grants it at your next login. Takes effect the next time Quillo starts; without access, Quillo picks a way by itself.</translation>
    </message>
    <message>
        <source>Если включено — распознанный текст всегда остаётся в буфере обмена после диктовки, даже если он успешно вставился в активное поле. Если выключено — текст попадает в буфер только когда вставить его некуда (курсор не в поле ввода или вставка провалилась).</source>
        <translation>When on, the recognized text always stays on the clipboard after dictation, even when it was pasted into the active field. When off, the text goes to the clipboard only when there is nowhere to paste it (the cursor is not in a text field, or pasting failed).</translation>
    </message>
    <message>
        <source>Маленькое окошко в углу экрана с результатом распознавания. Если выключено — текст вставляется молча, без визуального подтверждения. Учтите: при включённом «тихом режиме» эта опция игнорируется и HUD всё равно не показывается.</source>
        <translation>A small window in the corner of the screen with the recognition result. When off, text is pasted silently, with no visual confirmation. Note: in quiet mode this option is ignored and the HUD is never shown.</translation>
    </message>
    <message>
        <source>Если включено, приложение перестаёт показывать любые тосты и всплывающие окна: HUD с результатом распознавания, тост о выученной правке словаря, индикатор загрузки модели и приветственный тост после онбординга. Индикатор записи (микрофон снизу экрана) всё равно остаётся видим — это функциональный элемент, без которого непонятно, идёт ли запись. Подходит для скринкастов, презентаций и сфокусированной работы. Перекрывает «Показывать HUD с результатом».</source>
        <translation>When on, the app shows no toasts or pop-ups: no result HUD, no toast about a learned dictionary correction, no model loading indicator and no welcome toast after setup. The recording indicator (the microphone at the bottom of the screen) still shows: without it you could not tell whether recording is on. Good for screencasts, presentations and focused work. Overrides “Show the result HUD”.</translation>
    </message>
    <message>
        <source>Если включено, Quillo запускается сам при каждом входе в систему: в папку автозапуска рабочего стола (~/.config/autostart) кладётся его ярлык. Выключение убирает ярлык.</source>
        <translation>When on, Quillo starts by itself every time you log in: its launcher goes into the desktop&apos;s autostart folder (~/.config/autostart). Turning it off removes the launcher.</translation>
    </message>
    <message>
        <source>Язык, который ожидает услышать модель. Auto — определяет сама (может ошибаться на коротких фразах). Если вы всегда говорите на одном языке — лучше выбрать его явно, точность будет выше.</source>
        <translation>The language the model expects to hear. Auto lets the model detect it (it can be wrong on short phrases). If you always speak one language, choose it: accuracy will be higher.</translation>
    </message>
    <message>
        <source>Перед каждым распознаванием показываем модели короткий русский текст с запятыми, точками, тире и вопросительными знаками — модель видит это как «предыдущий контекст» и старается так же расставлять знаки в твоей речи. Полезно для квантованных моделей (4-bit), где пунктуация иногда теряется. На обычных моделях разница незаметна.</source>
        <translation>Before each recognition the model is shown a short Russian text with commas, periods, dashes and question marks. The model takes it as “previous context” and tries to punctuate your speech the same way. Useful for quantized (4-bit) models, which sometimes drop punctuation. With regular models the difference is hard to notice.</translation>
    </message>
    <message>
        <source>Убирает пробелы между разрядами чисел (&quot;1 425 689&quot; → &quot;1425689&quot;) и удаляет лишнюю точку в конце, если последнее слово — это число (&quot;6532.&quot; → &quot;6532&quot;). Удобно для вставки в Google Sheets / Excel / Numbers. Десятичные дроби типа &quot;12.5&quot; не трогаются.</source>
        <translation>Removes the spaces between digit groups (&quot;1 425 689&quot; → &quot;1425689&quot;) and drops a final period when the last word is a number (&quot;6532.&quot; → &quot;6532&quot;). Handy for pasting into Google Sheets / Excel / Numbers. Decimals like &quot;12.5&quot; are left alone.</translation>
    </message>
    <message>
        <source>Whisper-turbo 4-bit иногда ошибается со знаком в конце предложения (вопрос → точка, утверждение → вопрос). Простые русские правила исправляют очевидные случаи:

• Частица «ли» в предложении («Был ли ты вчера», «Можно ли это») → терминатор становится «?».
• Предложение начинается с вопросительного слова (что / где / когда / почему / куда / откуда / зачем / кто / сколько / разве / неужели), допустимо после дискурсивных «А / Ну / Так / И» — «.» меняется на «?».
• Длинное предложение (≥ 5 слов) без вопросительных маркеров, оканчивающееся на «?» → меняется на «.» (вероятно, Whisper неверно интерпретировал интонацию).

Знак «!» не трогается — восклицание и эмоциональный вопрос неразличимы без аудио. Слова «как» и «какой» не считаются вопросительными — они часто восклицания («Как красиво!»).</source>
        <translation>Whisper-turbo 4-bit sometimes gets the mark at the end of a sentence wrong (a question ends with a period, a statement with a question mark). Simple Russian rules fix the obvious cases:

• The particle “ли” in a sentence (“Был ли ты вчера”, “Можно ли это”) → the sentence ends with “?”.
• The sentence starts with a question word (“что / где / когда / почему / куда / откуда / зачем / кто / сколько / разве / неужели”), also after the openers “А / Ну / Так / И” → “.” becomes “?”.
• A long sentence (5 words or more) with no question markers that ends with “?” → the “?” becomes “.” (Whisper probably misread the intonation).

“!” is left alone: without the audio an exclamation and an emotional question cannot be told apart. The words “как” and “какой” do not count as question words: they are often exclamations (“Как красиво!”).</translation>
    </message>
    <message>
        <source>Если включено, распознанная речь автоматически форматируется:
• Перечисления «первое… второе… третье…» (3+ подряд) превращаются в нумерованный список.
• Конструкции «список покупок: хлеб, молоко, масло, сыр» (3+ элемента через запятую после двоеточия) — в маркированный список.
• Фразы «новый абзац», «с новой строки» вставляют перевод строки.

Если результат не нравится для конкретного приложения (например, узкое однострочное поле) — выключи тоггл, и текст пойдёт одной строкой как раньше.</source>
        <translation>When on, recognized speech is formatted automatically:
• Enumerations “первое… второе… третье…” (first… second… third…, 3 or more in a row) become a numbered list.
• Phrases like “список покупок: хлеб, молоко, масло, сыр” (3 or more items separated by commas after a colon) become a bulleted list.
• The phrases “новый абзац” and “с новой строки” (new paragraph, new line) insert a line break.

If the result does not suit an application (a narrow single-line field, say), turn this off and the text goes in as one line, as before.</translation>
    </message>
    <message>
        <source>Если включено, к распознанному тексту в конце добавляется один уместный смайл, когда во фразе встречается ключевое слово: «спасибо» → 🙏, «привет/здравствуй» → 👋, «поздравляю/с днём рождения/ура» → 🎉, «хаха/хах» → 😄, «лол/ржу» → 😂, «люблю/обожаю» → ❤️, «круто/супер/класс/отлично» → 👍, «извини/прости/sorry» → 🙏, «грустно/печально» → 😢, «огонь/пожар» → 🔥, «удачи» → 🍀, «пока/до свидания» → 👋. Не больше одного смайла на фразу; если такой смайл уже есть в тексте — повтор не добавляется.</source>
        <translation>When on, one fitting emoji is added at the end of the recognized text when the phrase contains a key word: “спасибо” → 🙏, “привет/здравствуй” → 👋, “поздравляю/с днём рождения/ура” → 🎉, “хаха/хах” → 😄, “лол/ржу” → 😂, “люблю/обожаю” → ❤️, “круто/супер/класс/отлично” → 👍, “извини/прости/sorry” → 🙏, “грустно/печально” → 😢, “огонь/пожар” → 🔥, “удачи” → 🍀, “пока/до свидания” → 👋. At most one emoji per phrase; if the text already has that emoji, it is not added again.</translation>
    </message>
    <message>
        <source>Если включено, словарь применяет правки даже когда фраза распозналась с ошибками. Например, запись «клод код → Claude Code» сработает и на «клот кот», «клоуд код», «клот код» и т.п. Сравнение по расстоянию Левенштейна на нормализованных строках (lowercase, ё→е).</source>
        <translation>When on, the dictionary applies corrections even when a phrase was recognized with mistakes. For example, the entry “клод код → Claude Code” also matches “клот кот”, “клоуд код”, “клот код” and so on. Matching uses the Levenshtein distance on normalized strings (lowercase, “ё” → “е”).</translation>
    </message>
    <message>
        <source>Если включено, после успешной вставки Quillo ~5 минут наблюдает за активным полем и если вы исправляете распознанный текст вручную — соответствующие пары «как было → как стало» автоматически добавляются в словарь. Работает только в приложениях, где служба доступности (AT-SPI) отдаёт содержимое поля (приложения GTK и Qt: gedit, Kate, LibreOffice и т.п.). В Slack, VS Code и других приложениях на Electron — не работает из-за ограничений их Accessibility-интеграции.</source>
        <translation>When on, after a successful paste Quillo watches the active field for about 5 minutes, and if you correct the recognized text by hand, the matching “before → after” pairs are added to the dictionary. Works only in applications whose fields the accessibility service (AT-SPI) can read (GTK and Qt applications: gedit, Kate, LibreOffice and others). It does not work in Slack, VS Code and other Electron applications because of the limits of their accessibility support.</translation>
    </message>
    <message>
        <source>Максимально допустимая доля отличий (расстояние Левенштейна / длина) для матча. 10% — почти точное; 25% — рекомендуется; 50% — очень агрессивно, могут быть ложные срабатывания.</source>
        <translation>The largest share of differences (Levenshtein distance / length) that still counts as a match. 10%: nearly exact; 25%: recommended; 50%: very aggressive, false matches are possible.</translation>
    </message>
    <message>
        <source>Сколько раз подряд распознаватель должен подтвердить одну и ту же интерпретацию фразы, прежде чем её вставить. 1 — мгновенно (быстро, но возможны мерцания во время диктовки). Больше — стабильнее, но с заметной задержкой.</source>
        <translation>How many times in a row the recognizer must confirm the same reading of a phrase before it is inserted. 1 is instant (fast, but the text may flicker while you dictate). Higher is steadier, with a noticeable delay.</translation>
    </message>
    <message>
        <source>Whisper на тишине/шуме иногда выдаёт заученные с YouTube «титры» («Спасибо за просмотр», «Подписывайтесь на канал» и т.п.). Эти фразы удаляются из результата, но только если совпадают с ЦЕЛЫМ предложением — настоящая речь («Спасибо за внимание, коллеги») не страдает. Добавляй сюда артефакты, которые встречаешь у себя. Технический мусор (подпись автора субтитров, адрес сайта с субтитрами, «Редактор субтитров…») вырезается автоматически — его сюда добавлять не нужно.</source>
        <translation>On silence or noise Whisper sometimes produces “subtitles” learned from YouTube (“Спасибо за просмотр”, “Подписывайтесь на канал” and the like). These phrases are removed from the result, but only when they match a WHOLE sentence: real speech (“Спасибо за внимание, коллеги”) is not touched. Add the artifacts you run into here. Technical junk (subtitle author credits, subtitle site addresses, “Редактор субтитров…”) is removed automatically: no need to add it.</translation>
    </message>
    <message>
        <source>Текущая версия Quillo и номер сборки. Указывайте этот номер при сообщении об ошибке — он помогает понять, на какой именно версии воспроизводится проблема.</source>
        <translation>The current Quillo version and build number. Include it when you report a bug: it shows exactly which version has the problem.</translation>
    </message>
    <message>
        <source>Открыть папку с журналом отладки quillo.log. Приложите его к сообщению об ошибке, но сначала просмотрите: в нём бывают фрагменты продиктованного текста.</source>
        <translation>Open the folder with the debug log quillo.log. Attach it to your bug report, but read it first: it can contain pieces of dictated text.</translation>
    </message>
    <message>
        <source>Через службу доступности Quillo находит поле ввода в активном приложении, проверяет, что текст вставился, и учится на ваших исправлениях. Без неё текст будет только попадать в буфер обмена.</source>
        <translation>Through the accessibility service Quillo finds the text field in the active application, checks that the text went in, and learns from your corrections. Without it, text only goes to the clipboard.</translation>
    </message>
    <message>
        <source>Откуда Quillo узнаёт о нажатии клавиши записи, когда активно другое приложение: XInput2 (X11), портал глобальных сочетаний клавиш (Wayland) или устройства ввода /dev/input.</source>
        <translation>How Quillo hears the record key while another application is active: XInput2 (X11), the global shortcuts portal (Wayland), or the input devices in /dev/input.</translation>
    </message>
    <message>
        <source>PulseAudio или PipeWire: через звуковой сервер Quillo записывает микрофон. Без него распознавание работать не будет.</source>
        <translation>PulseAudio or PipeWire: Quillo records the microphone through the sound server. Without it, recognition cannot work.</translation>
    </message>
    <message>
        <source>Чем Quillo нажимает Ctrl+V в другом приложении: расширение XTest сервера X11, виртуальная клавиатура /dev/uinput или программа xdotool (на Wayland — wtype) как запасной путь.</source>
        <translation>How Quillo presses Ctrl+V in another application: the XTest extension of the X11 server, the /dev/uinput virtual keyboard, or xdotool (wtype on Wayland) as a fallback.</translation>
    </message>
    <message>
        <source>загрузка %1%</source>
        <translation>loading %1%</translation>
    </message>
    <message>
        <source>Ошибка: </source>
        <translation>Error: </translation>
    </message>
    <message>
        <source>не загружено</source>
        <translation>not loaded</translation>
    </message>
    <message>
        <source>инициализация</source>
        <translation>initializing</translation>
    </message>
    <message>
        <source>готово</source>
        <translation>ready</translation>
    </message>
    <message>
        <source>Системный (по умолчанию)</source>
        <translation>System (default)</translation>
    </message>
    <message>
        <source>Системный — </source>
        <translation>System: </translation>
    </message>
    <message>
        <source>проверяется…</source>
        <translation>checking…</translation>
    </message>
    <message>
        <source>Модель распознавания</source>
        <translation>Recognition model</translation>
    </message>
    <message>
        <source>Движок</source>
        <translation>Engine</translation>
    </message>
    <message>
        <source>~650 МБ</source>
        <translation>~650 MB</translation>
    </message>
    <message>
        <source>Модель Whisper</source>
        <translation>Whisper model</translation>
    </message>
    <message>
        <source>Статус:</source>
        <translation>Status:</translation>
    </message>
    <message>
        <source>Загрузить сейчас</source>
        <translation>Load now</translation>
    </message>
    <message>
        <source>Перезагрузить</source>
        <translation>Reload</translation>
    </message>
    <message>
        <source>Грузить модель при запуске приложения</source>
        <translation>Load the model at start</translation>
    </message>
    <message>
        <source>Распознавать во время записи</source>
        <translation>Recognize while recording</translation>
    </message>
    <message>
        <source>Микрофон</source>
        <translation>Microphone</translation>
    </message>
    <message>
        <source>Устройство ввода</source>
        <translation>Input device</translation>
    </message>
    <message>
        <source>Обновить список</source>
        <translation>Refresh list</translation>
    </message>
    <message>
        <source>%1 (не подключён)</source>
        <translation>%1 (not connected)</translation>
    </message>
    <message>
        <source>Вставлять через виртуальную клавиатуру /dev/uinput</source>
        <translation>Paste with the /dev/uinput virtual keyboard</translation>
    </message>
    <message>
        <source>Активация</source>
        <translation>Activation</translation>
    </message>
    <message>
        <source>Hotkey (удержание)</source>
        <translation>Hotkey (hold)</translation>
    </message>
    <message>
        <source>Автоматически вставлять в активное поле (Ctrl+V)</source>
        <translation>Paste into the active field automatically (Ctrl+V)</translation>
    </message>
    <message>
        <source>Оставлять текст в буфере обмена</source>
        <translation>Keep the text on the clipboard</translation>
    </message>
    <message>
        <source>Показывать HUD с результатом</source>
        <translation>Show the result HUD</translation>
    </message>
    <message>
        <source>Тихий режим — отключить все уведомления</source>
        <translation>Quiet mode: turn off all notifications</translation>
    </message>
    <message>
        <source>Запускать при входе в систему</source>
        <translation>Start at login</translation>
    </message>
    <message>
        <source>Не удалось изменить автозапуск: </source>
        <translation>Could not change autostart: </translation>
    </message>
    <message>
        <source>Распознавание</source>
        <translation>Recognition</translation>
    </message>
    <message>
        <source>Русский</source>
        <translation>Russian</translation>
    </message>
    <message>
        <source>Язык</source>
        <translation>Language</translation>
    </message>
    <message>
        <source>Подсказывать модели про пунктуацию</source>
        <translation>Prompt the model with punctuation</translation>
    </message>
    <message>
        <source>Нормализовать числа</source>
        <translation>Normalize numbers</translation>
    </message>
    <message>
        <source>Исправлять знаки в конце предложений</source>
        <translation>Fix end-of-sentence punctuation</translation>
    </message>
    <message>
        <source>Авто-форматирование (списки, абзацы)</source>
        <translation>Auto-format (lists, paragraphs)</translation>
    </message>
    <message>
        <source>Автоматически добавлять смайлы</source>
        <translation>Add emoji automatically</translation>
    </message>
    <message>
        <source>Нечёткое сравнение (fuzzy)</source>
        <translation>Fuzzy matching</translation>
    </message>
    <message>
        <source>Автодобавление исправлений в словарь</source>
        <translation>Add corrections to the dictionary automatically</translation>
    </message>
    <message>
        <source>Чувствительность fuzzy:</source>
        <translation>Fuzzy tolerance:</translation>
    </message>
    <message>
        <source>Порог подтверждений для автоподстановки:</source>
        <translation>Confirmations before automatic replacement:</translation>
    </message>
    <message>
        <source>Фильтр галлюцинаций</source>
        <translation>Hallucination filter</translation>
    </message>
    <message>
        <source>Сбросить</source>
        <translation>Reset</translation>
    </message>
    <message>
        <source>Фразы для удаления (по одной на строку)</source>
        <translation>Phrases to remove (one per line)</translation>
    </message>
    <message>
        <source>О приложении</source>
        <translation>About</translation>
    </message>
    <message>
        <source>Версия</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>Открыть папку журнала</source>
        <translation>Open log folder</translation>
    </message>
    <message>
        <source>Журнал отладки</source>
        <translation>Debug log</translation>
    </message>
    <message>
        <source>Системные разрешения</source>
        <translation>System permissions</translation>
    </message>
    <message>
        <source>Служба доступности (AT-SPI)</source>
        <translation>Accessibility service (AT-SPI)</translation>
    </message>
    <message>
        <source>Включить</source>
        <translation>Turn on</translation>
    </message>
    <message>
        <source>Не удалось включить службу доступности: </source>
        <translation>Could not turn on the accessibility service: </translation>
    </message>
    <message>
        <source>Глобальная клавиша</source>
        <translation>Global key</translation>
    </message>
    <message>
        <source>Звуковой сервер</source>
        <translation>Sound server</translation>
    </message>
    <message>
        <source>Вставка клавишами</source>
        <translation>Pasting with keys</translation>
    </message>
    <message>
        <source>Клавишу записи назначил рабочий стол: %1. Изменить её можно в его настройках сочетаний клавиш.</source>
        <translation>The record key was set by the desktop: %1. You can change it in the desktop&apos;s keyboard shortcut settings.</translation>
    </message>
    <message>
        <source>
GNOME: Настройки → Клавиатура → Комбинации клавиш → Дополнительные комбинации → «+».
KDE: Параметры системы → Комбинации клавиш → Добавить команду.
sway (с удержанием, как у клавиши записи): в ~/.config/sway/config «bindsym --no-repeat КЛАВИША exec quillo start» и «bindsym --release КЛАВИША exec quillo stop».</source>
        <translation>
GNOME: Settings → Keyboard → Keyboard Shortcuts → Custom Shortcuts → “+”.
KDE: System Settings → Shortcuts → Add Command.
sway (with hold, like the record key): in ~/.config/sway/config, “bindsym --no-repeat KEY exec quillo start” and “bindsym --release KEY exec quillo stop”.</translation>
    </message>
    <message>
        <source>На каком языке говорят окна, меню и уведомления Quillo. «Системный» — русский, если рабочий стол на русском, иначе английский. Новый язык применяется при следующем запуске Quillo.</source>
        <translation>The language of Quillo&apos;s windows, menus and notifications. “System” means Russian on a Russian desktop and English otherwise. A new language takes effect the next time Quillo starts.</translation>
    </message>
    <message>
        <source>Системный</source>
        <translation>System</translation>
    </message>
    <message>
        <source>Язык интерфейса</source>
        <translation>Interface language</translation>
    </message>
    <message>
        <source>Язык интерфейса сменится после перезапуска Quillo.</source>
        <translation>The interface language changes when Quillo restarts.</translation>
    </message>
</context>
<context>
    <name>ShortcutFallback</name>
    <message>
        <source>На этом рабочем столе Quillo не слышит клавишу записи в других программах. Назначьте в настройках рабочего стола сочетание клавиш, которое запускает команду «quillo toggle»: первое нажатие начинает запись, второе — распознаёт и вставляет текст.</source>
        <translation>On this desktop Quillo cannot hear the record key in other applications. In the desktop&apos;s settings, assign a keyboard shortcut that runs the command “quillo toggle”: the first press starts recording, the second recognizes and pastes the text.</translation>
    </message>
</context>
<context>
    <name>StatusItem</name>
    <message>
        <source>● Идёт запись</source>
        <translation>● Recording</translation>
    </message>
    <message>
        <source>○ Распознавание…</source>
        <translation>○ Recognizing…</translation>
    </message>
    <message>
        <source>Загрузка модели %1%</source>
        <translation>Loading model %1%</translation>
    </message>
    <message>
        <source>Ошибка: </source>
        <translation>Error: </translation>
    </message>
    <message>
        <source>Загрузка модели…</source>
        <translation>Loading model…</translation>
    </message>
    <message>
        <source>Quillo готов</source>
        <translation>Quillo is ready</translation>
    </message>
    <message>
        <source>Открыть последнюю запись…</source>
        <translation>Open last recording…</translation>
    </message>
    <message>
        <source>Дашборд…</source>
        <translation>Dashboard…</translation>
    </message>
    <message>
        <source>История…</source>
        <translation>History…</translation>
    </message>
    <message>
        <source>Словарь правок…</source>
        <translation>Corrections dictionary…</translation>
    </message>
    <message>
        <source>Настройки…</source>
        <translation>Settings…</translation>
    </message>
    <message>
        <source>Выход</source>
        <translation>Quit</translation>
    </message>
</context>
<context>
    <name>SystemStatus</name>
    <message>
        <source>проверяется…</source>
        <translation>checking…</translation>
    </message>
    <message>
        <source>; в настройках рабочего стола тоже включена</source>
        <translation>; also on in the desktop settings</translation>
    </message>
    <message>
        <source>; в настройках рабочего стола выключена</source>
        <translation>; off in the desktop settings</translation>
    </message>
    <message>
        <source>не удалось узнать: %1</source>
        <translation>could not find out: %1</translation>
    </message>
    <message>
        <source>включена</source>
        <translation>on</translation>
    </message>
    <message>
        <source>выключена — без неё текст попадёт только в буфер обмена</source>
        <translation>off: without it, text only goes to the clipboard</translation>
    </message>
    <message>
        <source>Вы уже в группе «%1», но чтобы читать устройства ввода, нужно выйти из системы и войти снова.</source>
        <translation>You are already in the group “%1”, but to read input devices you need to log out and back in.</translation>
    </message>
    <message>
        <source>Устройства ввода /dev/input может читать только группа «%1»: «sudo usermod -aG %1 $USER», затем выйти из системы и войти снова.</source>
        <translation>Only the group “%1” can read the input devices in /dev/input: run “sudo usermod -aG %1 $USER”, then log out and back in.</translation>
    </message>
    <message>
        <source>устройства ввода (%1)</source>
        <translation>input devices (%1)</translation>
    </message>
    <message>
        <source>портал глобальных сочетаний клавиш</source>
        <translation>global shortcuts portal</translation>
    </message>
    <message>
        <source>%1 — клавиша слышна, только пока в фокусе окно X11. %2</source>
        <translation>%1: the key is heard only while an X11 window has focus. %2</translation>
    </message>
    <message>
        <source>%1: сочетание для записи отклонено в диалоге рабочего стола или оставлено без клавиши.</source>
        <translation>%1: the recording shortcut was refused in the desktop&apos;s dialog or left without a key.</translation>
    </message>
    <message>
        <source>нет: ни XInput2, ни портала глобальных сочетаний, ни доступа к устройствам ввода.</source>
        <translation>none: no XInput2, no global shortcuts portal, no access to input devices.</translation>
    </message>
    <message>
        <source>доступен, но не предлагает ни одного микрофона</source>
        <translation>available, but offers no microphone</translation>
    </message>
    <message>
        <source>доступен; микрофон по умолчанию — %1</source>
        <translation>available; default microphone: %1</translation>
    </message>
    <message>
        <source>звуковой сервер принял пробную запись</source>
        <translation>the sound server accepted a test recording</translation>
    </message>
    <message>
        <source>нечем нажать Ctrl+V: нет XTest, и %1 не установлен — установите пакет «%1»</source>
        <translation>nothing can press Ctrl+V: no XTest, and %1 is not installed; install the package “%1”</translation>
    </message>
    <message>
        <source>; запасного пути нет — установите пакет «%1»</source>
        <translation>; no fallback: install the package “%1”</translation>
    </message>
</context>
<context>
    <name>Toasts</name>
    <message>
        <source>~%1 ГБ</source>
        <translation>~%1 GB</translation>
    </message>
    <message>
        <source>~%1 МБ</source>
        <translation>~%1 MB</translation>
    </message>
    <message>
        <source>При первом запуске %1 из хаба моделей</source>
        <translation>First start: %1 from the model hub</translation>
    </message>
    <message>
        <source>При первом запуске модель скачивается из хаба моделей</source>
        <translation>On first start the model is downloaded from the model hub</translation>
    </message>
    <message>
        <source>Загрузка модели: %1%</source>
        <translation>Loading model: %1%</translation>
    </message>
    <message>
        <source>Ошибка загрузки модели: </source>
        <translation>Model loading failed: </translation>
    </message>
    <message>
        <source>Проверь интернет; модель кэшируется один раз</source>
        <translation>Check your internet connection; the model is downloaded only once</translation>
    </message>
    <message>
        <source>Загрузка модели (%1)…</source>
        <translation>Loading model (%1)…</translation>
    </message>
    <message>
        <source>Загрузка модели…</source>
        <translation>Loading model…</translation>
    </message>
    <message>
        <source>Чтение модели с диска…</source>
        <translation>Reading the model from disk…</translation>
    </message>
    <message>
        <source>Модель загружается в память — несколько секунд. Потом мгновенно.</source>
        <translation>The model is loading into memory: a few seconds. Instant after that.</translation>
    </message>
    <message>
        <source>Quillo готов</source>
        <translation>Quillo is ready</translation>
    </message>
    <message>
        <source>Зажми %1 в любом приложении</source>
        <translation>Hold %1 in any application</translation>
    </message>
    <message>
        <source>осталось %1 с</source>
        <translation>%1 s left</translation>
    </message>
    <message>
        <source>осталось %1 мин</source>
        <translation>%1 min left</translation>
    </message>
    <message>
        <source>осталось %1 ч %2 мин</source>
        <translation>%1 h %2 min left</translation>
    </message>
    <message>
        <source>ГБ</source>
        <translation>GB</translation>
    </message>
    <message>
        <source>МБ</source>
        <translation>MB</translation>
    </message>
    <message>
        <source>%1 из %2 %3</source>
        <translation>%1 of %2 %3</translation>
    </message>
    <message>
        <source> · %1 МБ/с</source>
        <translation> · %1 MB/s</translation>
    </message>
    <message>
        <source> · %1 КБ/с</source>
        <translation> · %1 KB/s</translation>
    </message>
    <message>
        <source>Повторить</source>
        <translation>Retry</translation>
    </message>
    <message>
        <source>Загрузка модели — %1%</source>
        <translation>Downloading model: %1%</translation>
    </message>
    <message>
        <source>Из хаба моделей, один раз</source>
        <translation>From the model hub, only once</translation>
    </message>
    <message>
        <source>Хаб моделей недоступен</source>
        <translation>Model hub unreachable</translation>
    </message>
    <message>
        <source>Проверь подключение к сети и нажми «Повторить»</source>
        <translation>Check your network connection and press “Retry”</translation>
    </message>
    <message>
        <source>Проверь подключение к сети. Прокси: %1</source>
        <translation>Check your network connection. Proxy: %1</translation>
    </message>
    <message>
        <source>%1 ГБ</source>
        <translation>%1 GB</translation>
    </message>
    <message>
        <source>%1 МБ</source>
        <translation>%1 MB</translation>
    </message>
    <message>
        <source>Не хватает места на диске</source>
        <translation>Not enough disk space</translation>
    </message>
    <message>
        <source>Нужно ещё %1 в %2. Освободи место и нажми «Повторить»</source>
        <translation>%1 more is needed in %2. Free up space and press “Retry”</translation>
    </message>
    <message>
        <source>Освободи место в %1 и нажми «Повторить»</source>
        <translation>Free up space in %1 and press “Retry”</translation>
    </message>
    <message>
        <source>Ошибка: </source>
        <translation>Error: </translation>
    </message>
    <message>
        <source>Нажми «Повторить» или открой меню → Настройки</source>
        <translation>Press “Retry” or open the menu → Settings</translation>
    </message>
    <message>
        <source>Нажми «Повторить» или открой Quillo из меню приложений → Настройки</source>
        <translation>Press “Retry” or open Quillo from the applications menu → Settings</translation>
    </message>
    <message>
        <source>Подготовка модели…</source>
        <translation>Preparing the model…</translation>
    </message>
    <message>
        <source>Сейчас начнётся</source>
        <translation>Starting soon</translation>
    </message>
    <message>
        <source>Модель загружается в память — обычно несколько секунд. Дальше — мгновенно.</source>
        <translation>The model is loading into memory: usually a few seconds. Instant after that.</translation>
    </message>
    <message>
        <source>Готово</source>
        <translation>Ready</translation>
    </message>
    <message>
        <source>Зажми %1 для записи</source>
        <translation>Hold %1 to record</translation>
    </message>
    <message>
        <source>Вставка…</source>
        <translation>Pasting…</translation>
    </message>
    <message>
        <source>Вставлено</source>
        <translation>Pasted</translation>
    </message>
    <message>
        <source>В этом приложении автообучение недоступно. Жми Edit &amp; Learn, чтобы добавить исправление в словарь вручную.</source>
        <translation>Auto-learning is not available in this application. Use Edit &amp; Learn to add a correction to the dictionary by hand.</translation>
    </message>
    <message>
        <source>Ctrl+V нажат, вставка не проверена</source>
        <translation>Ctrl+V pressed, paste not verified</translation>
    </message>
    <message>
        <source>Поле ввода не видно службе доступности. Если текста в поле нет — нажми Ctrl+V: текст в буфере</source>
        <translation>The accessibility service cannot see the text field. If the text is not there, press Ctrl+V: the text is on the clipboard</translation>
    </message>
    <message>
        <source>Вставка не разрешена</source>
        <translation>Pasting not allowed</translation>
    </message>
    <message>
        <source>Поле ввода не найдено</source>
        <translation>No text field found</translation>
    </message>
    <message>
        <source>Поставь курсор в нужное поле и нажми Ctrl+V — текст в буфере</source>
        <translation>Put the cursor in a text field and press Ctrl+V: the text is on the clipboard</translation>
    </message>
    <message>
        <source>Авто-вставка не сработала</source>
        <translation>Auto-paste failed</translation>
    </message>
    <message>
        <source>Нажми Ctrl+V в активном поле — текст в буфере</source>
        <translation>Press Ctrl+V in the active field: the text is on the clipboard</translation>
    </message>
    <message>
        <source>Текст не вставлен</source>
        <translation>Text not pasted</translation>
    </message>
    <message>
        <source>Буфер обмена недоступен. Текст сохранён в истории: нажми Edit &amp; Learn, чтобы скопировать его</source>
        <translation>The clipboard is unavailable. The text is saved in History: use Edit &amp; Learn to copy it</translation>
    </message>
    <message>
        <source>Скопировано в буфер</source>
        <translation>Copied to clipboard</translation>
    </message>
    <message>
        <source>Авто-вставка отключена в настройках</source>
        <translation>Auto-paste is off in Settings</translation>
    </message>
    <message>
        <source>Запись не началась</source>
        <translation>Recording did not start</translation>
    </message>
    <message>
        <source>Добавлено в словарь</source>
        <translation>Added to the dictionary</translation>
    </message>
    <message>
        <source>Закрыть</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>История и настройки повреждены — начаты заново</source>
        <translation>History and settings were damaged and started anew</translation>
    </message>
    <message>
        <source>История повреждена — начата новая</source>
        <translation>History was damaged; a new one was started</translation>
    </message>
    <message>
        <source>Настройки повреждены — восстановлены по умолчанию</source>
        <translation>Settings were damaged and reset to defaults</translation>
    </message>
    <message>
        <source>Старый файл сохранён: %1</source>
        <translation>The old file was kept: %1</translation>
    </message>
    <message>
        <source>Файл занят другой программой. Закрой её и перезапусти Quillo.</source>
        <translation>Another program is using the file. Close it and restart Quillo.</translation>
    </message>
    <message>
        <source>Проверь, что папка %1 существует и доступна для записи, затем перезапусти Quillo.</source>
        <translation>Check that the folder %1 exists and is writable, then restart Quillo.</translation>
    </message>
    <message>
        <source>История и словарь выключены</source>
        <translation>History and dictionary are off</translation>
    </message>
    <message>
        <source>Quillo не смог открыть файл истории %1: %2.

Диктовка работает, но диктовки и правки словаря не сохраняются.

%3</source>
        <translation>Quillo could not open the history file %1: %2.

Dictation works, but dictations and dictionary corrections are not saved.

%3</translation>
    </message>
    <message>
        <source>История и словарь выключены: файл %1 не открылся (%2). Диктовка работает. %3</source>
        <translation>History and dictionary are off: the file %1 did not open (%2). Dictation works. %3</translation>
    </message>
    <message numerus="yes">
        <source>Добавлено в словарь — %n</source>
        <translation>
            <numerusform>%n correction added to the dictionary</numerusform>
            <numerusform>%n corrections added to the dictionary</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>… и ещё %n</source>
        <translation>
            <numerusform>… and %n more</numerusform>
            <numerusform>… and %n more</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>TranscribeCommand</name>
    <message>
        <source>нужен ровно один аргумент: quillo transcribe ФАЙЛ.wav</source>
        <translation>exactly one argument is needed: quillo transcribe FILE.wav</translation>
    </message>
    <message>
        <source>файл истории был повреждён (%1); старый файл сохранён: %2</source>
        <translation>the history file was damaged (%1); the old file was kept: %2</translation>
    </message>
    <message>
        <source>%1; текст не сохраняется в историю</source>
        <translation>%1; the text is not saved to history</translation>
    </message>
    <message>
        <source>модель не загрузилась: %1</source>
        <translation>the model did not load: %1</translation>
    </message>
    <message>
        <source>распознавание не удалось: %1</source>
        <translation>recognition failed: %1</translation>
    </message>
</context>
<context>
    <name>Transcriber</name>
    <message>
        <source>модель не загружена</source>
        <translation>the model is not loaded</translation>
    </message>
</context>
<context>
    <name>WavReader</name>
    <message>
        <source>формат WAV не поддерживается (кодирование %1, %2 бит); нужен PCM или float</source>
        <translation>WAV format not supported (encoding %1, %2 bits); PCM or float is needed</translation>
    </message>
    <message>
        <source>недопустимое число каналов WAV: %1</source>
        <translation>invalid number of WAV channels: %1</translation>
    </message>
    <message>
        <source>недопустимая частота WAV: %1 Гц</source>
        <translation>invalid WAV sample rate: %1 Hz</translation>
    </message>
    <message>
        <source>заголовок WAV противоречив: размер кадра %1 байт</source>
        <translation>the WAV header contradicts itself: frame size %1 bytes</translation>
    </message>
    <message>
        <source>файл слишком короткий для WAV</source>
        <translation>the file is too short for a WAV file</translation>
    </message>
    <message>
        <source>это не WAV-файл (нет заголовка RIFF/WAVE)</source>
        <translation>this is not a WAV file (no RIFF/WAVE header)</translation>
    </message>
    <message>
        <source>в WAV-файле нет звуковых данных (блока data)</source>
        <translation>the WAV file has no audio data (no data chunk)</translation>
    </message>
    <message>
        <source>в WAV-файле нет описания формата (блока fmt)</source>
        <translation>the WAV file has no format description (no fmt chunk)</translation>
    </message>
    <message>
        <source>заголовок WAV повреждён: блок fmt размером %1 байт</source>
        <translation>the WAV header is damaged: an fmt chunk of %1 bytes</translation>
    </message>
    <message>
        <source>заголовок WAV обрезан</source>
        <translation>the WAV header is cut short</translation>
    </message>
    <message>
        <source>в WAV-файле нет описания формата (блока fmt) перед данными</source>
        <translation>the WAV file has no format description (fmt chunk) before its data</translation>
    </message>
    <message>
        <source>заголовок WAV обрезан: блок длиннее файла</source>
        <translation>the WAV header is cut short: a chunk runs past the end of the file</translation>
    </message>
    <message>
        <source>WAV-файл слишком длинный: %1 мин (не больше %2)</source>
        <translation>the WAV file is too long: %1 min (at most %2)</translation>
    </message>
    <message>
        <source>WAV-файл слишком длинный (больше %1 мин)</source>
        <translation>the WAV file is too long (over %1 min)</translation>
    </message>
    <message>
        <source>это папка, а не файл</source>
        <translation>this is a folder, not a file</translation>
    </message>
    <message>
        <source>не удалось открыть файл: %1</source>
        <translation>could not open the file: %1</translation>
    </message>
</context>
<context>
    <name>WaylandPasteStatus</name>
    <message>
        <source>виртуальная клавиатура Quillo (/dev/uinput)</source>
        <translation>Quillo&apos;s virtual keyboard (/dev/uinput)</translation>
    </message>
    <message>
        <source>виртуальная клавиатура композитора (wtype)</source>
        <translation>the compositor&apos;s virtual keyboard (wtype)</translation>
    </message>
    <message>
        <source>Ctrl+V доходит только до окон X11 (XWayland); в остальные текст вписывается через службу доступности</source>
        <translation>Ctrl+V reaches only X11 windows (XWayland); elsewhere the text is typed in through the accessibility service</translation>
    </message>
    <message>
        <source>нечем нажать Ctrl+V: нет портала удалённого рабочего стола и нет wtype; текст вписывается через службу доступности или остаётся в буфере обмена</source>
        <translation>nothing can press Ctrl+V: no remote desktop portal and no wtype; the text is typed in through the accessibility service or stays on the clipboard</translation>
    </message>
    <message>
        <source>портал буфера обмена (сеанс удалённого рабочего стола)</source>
        <translation>the clipboard portal (remote desktop session)</translation>
    </message>
    <message>
        <source>; портал буфера обмена ждёт разрешения</source>
        <translation>; the clipboard portal is waiting for permission</translation>
    </message>
    <message>
        <source>wl-copy и wl-paste (data-control)</source>
        <translation>wl-copy and wl-paste (data-control)</translation>
    </message>
    <message>
        <source>буфер обмена X11 через XWayland (его видят и программы Wayland)</source>
        <translation>the X11 clipboard through XWayland (Wayland programs see it too)</translation>
    </message>
    <message>
        <source>нет ни wl-clipboard, ни XWayland: буфер обмена Quillo доступен другим программам, только пока окно Quillo активно</source>
        <translation>no wl-clipboard and no XWayland: other programs can read Quillo&apos;s clipboard only while the Quillo window is active</translation>
    </message>
    <message>
        <source>Путь вставки</source>
        <translation>Paste path</translation>
    </message>
    <message>
        <source>Чем Quillo нажимает Ctrl+V в этом сеансе.</source>
        <translation>How Quillo presses Ctrl+V in this session.</translation>
    </message>
    <message>
        <source>Вставка на Wayland</source>
        <translation>Pasting on Wayland</translation>
    </message>
    <message>
        <source>Как Quillo нажимает Ctrl+V в других программах. В GNOME и KDE — через портал удалённого рабочего стола: рабочий стол один раз спрашивает разрешение. Где портала нет или где это выбрано в настройках — виртуальной клавиатурой Quillo (/dev/uinput).</source>
        <translation>How Quillo presses Ctrl+V in other programs. On GNOME and KDE, through the remote desktop portal: the desktop asks for permission once. Where there is no portal, or where Settings say so, with Quillo&apos;s virtual keyboard (/dev/uinput).</translation>
    </message>
    <message>
        <source>Буфер обмена</source>
        <translation>Clipboard</translation>
    </message>
    <message>
        <source>Через что Quillo кладёт текст в буфер обмена.</source>
        <translation>How Quillo puts text on the clipboard.</translation>
    </message>
    <message>
        <source>Отмена диктовки: Esc на Wayland слышен, только если открыт доступ к /dev/input. Иначе — сочетание «Отменить диктовку Quillo», если рабочий стол его предложил, или своя клавиша для команды «quillo cancel» в настройках рабочего стола.</source>
        <translation>Cancelling dictation: on Wayland, Esc is heard only with access to /dev/input. Otherwise use the “Cancel Quillo dictation” shortcut if the desktop offered it, or your own key for the command “quillo cancel” in the desktop&apos;s settings.</translation>
    </message>
</context>
<context>
    <name>WindowOpener</name>
    <message>
        <source>Дашборд</source>
        <translation>Dashboard</translation>
    </message>
    <message>
        <source>История</source>
        <translation>History</translation>
    </message>
    <message>
        <source>Словарь</source>
        <translation>Dictionary</translation>
    </message>
    <message>
        <source>Настройки</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>Раздел «%1» ещё не готов.</source>
        <translation>The “%1” section is not ready yet.</translation>
    </message>
</context>
</TS>
