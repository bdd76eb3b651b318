<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU" sourcelanguage="ru">
<context>
    <name>AppSettings</name>
    <message>
        <source>Fn (удержание)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Правый Alt / AltGr (удержание)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Caps Lock (удержание)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>правый Alt (AltGr)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Правый Ctrl вместо Fn (удержание)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>правый Ctrl (клавиатура не сообщает о клавише Fn)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sonabel (Whisper, классический)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Parakeet TDT v3 (по умолчанию, быстрый)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>large-v3-turbo, 4-bit (рекомендуется, ~632 МБ)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>large-v3-turbo (full precision, ~1.6 ГБ)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>large-v3 (макс. качество, без turbo, ~1.5 ГБ)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>medium (~770 МБ)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>small (~480 МБ)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>AudioCapture</name>
    <message>
        <source>Микрофон недоступен: подключи микрофон или выбери вход в настройках звука, затем нажми клавишу снова.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Микрофон недоступен: выбранный вход отключён. Подключи его или выбери другой в настройках, затем нажми клавишу снова.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Звуковой сервер недоступен: запусти PulseAudio или PipeWire (Quillo подключится сам), затем нажми клавишу снова.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Микрофон недоступен: звуковой сервер не принял формат записи 16 кГц моно. Выбери другой вход в настройках звука.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Нет доступа к микрофону: разреши запись звука в настройках системы, затем нажми клавишу снова.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Запись прервана: внутренняя ошибка записи. Нажми клавишу снова.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Запись не началась: звуковой сервер ответил ошибкой %1. Нажми клавишу снова.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>BusCommand</name>
    <message>
        <source>Quillo не запущен</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>нет сеансовой шины D-Bus, Quillo не найти (%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Quillo не ответил: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>неизвестная команда; есть %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>лишний аргумент «%1»</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>неизвестная вкладка «%1»; есть %2</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>DashboardPage</name>
    <message>
        <source>%1 сек</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1м %2с</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1ч %2м</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>КБ</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>МБ</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ГБ</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ТБ</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Долгая</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Модель ещё не скачана — в первый раз она загрузится из хаба моделей</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Быстрая (~3 сек)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Модель уже на диске — чтение с диска займёт несколько секунд</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Модель Whisper</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Распознавание</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Всего расшифровок</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Распознано символов</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Записано аудио</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Сред. RTF</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Первая запись</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Последняя запись</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Словарь</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Всего записей</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Активных</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Подтверждений</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Подстановок всего</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Точных</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Нечётких (fuzzy)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Место на диске</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>База данных</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Итого</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Настройки</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Модель</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Порог подтверждений</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Старт приложения</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Следующая загрузка модели</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Дашборд</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>История и словарь выключены: файл истории не открылся.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Обновить</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>обновляется автоматически каждые 5 сек</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>во сколько раз быстрее реального времени</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>автоматически подставляются</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>слов заменено из словаря</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>буква-в-букву</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>пока ни одной</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1% от всех</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>история + словарь</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Модель Parakeet</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Не работает</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>назначьте сочетание для «quillo toggle»</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 (удержание)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>назначена рабочим столом</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>сколько раз править до автоприменения</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>С прогревом</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Модель грузится при запуске</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Модель грузится по требованию</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>%n байт</source>
        <translation>
            <numerusform>%n байт</numerusform>
            <numerusform>%n байта</numerusform>
            <numerusform>%n байт</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>DictionaryPage</name>
    <message>
        <source>Новая правка словаря</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>клод код</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>предыдущее слово</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Как распозналось</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Как должно быть</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Контекст (необяз.)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Отмена</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Добавить</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Словарь выключен: файл истории не открылся.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Поиск</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Экспорт JSON</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Импорт JSON</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Обновить</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Контекст</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Активно</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Удалить</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Снять выделение</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Выделить всё</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Не удалось удалить запись словаря</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Не удалось добавить правку</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Не удалось экспортировать словарь</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Не удалось импортировать словарь</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>Удалить выбранное (%n)</source>
        <translation>
            <numerusform>Удалить выбранное (%n)</numerusform>
            <numerusform>Удалить выбранное (%n)</numerusform>
            <numerusform>Удалить выбранное (%n)</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Всего: %n</source>
        <translation>
            <numerusform>Всего: %n</numerusform>
            <numerusform>Всего: %n</numerusform>
            <numerusform>Всего: %n</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>DisplayProbe</name>
    <message>
        <source>дисплей X11 %1 недоступен</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>сокет Wayland %1 недоступен</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>переменные DISPLAY и WAYLAND_DISPLAY не заданы</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>нет графического дисплея (%1); запустите Quillo в сеансе рабочего стола</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>; модуль Wayland для Qt ставит пакет qt6-wayland</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Qt не смог открыть дисплей: %1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>EditAndLearnWindow</name>
    <message>
        <source>%1с · %2 мс</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Поправь ошибки — словарь запомнит правки</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Исходное распознавание</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>После применения словаря</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Финальный текст</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Копировать текст</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Отмена</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Сохранить и обучить</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Правка распознавания</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>HelpHint</name>
    <message>
        <source>Подсказка</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>HistoryPage</name>
    <message>
        <source>%1с</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>История выключена: файл истории не открылся.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Когда</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Длительность</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Текст</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Открыть в Edit &amp;&amp; Learn</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Удалить</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Обновить</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Не удалось удалить запись</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>HomeBar</name>
    <message>
        <source>Значка в трее на этом рабочем столе нет. Закрытое окно Quillo не мешает диктовке; снова открыть его — запустить Quillo из меню приложений.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>LinuxSystemProbe</name>
    <message>
        <source>нет сеансовой шины D-Bus</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>служба доступности (at-spi2-core) не отвечает: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>служба доступности (at-spi2-core) не ответила: %1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>OnboardingWindow</name>
    <message>
        <source>При первом запуске Tessaro скачает %1%2 в %3.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>При первом запуске Sonabel скачает %1 в %2.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Добро пожаловать в Quillo</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Локальная диктовка для Linux. Голос → текст с пунктуацией, без облака, с обучаемым словарём правок.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Микрофон</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Нужен для записи голоса.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Запросить доступ</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Нужен и для глобального слежения за клавишей записи, и для авто-вставки текста в активное приложение: служба доступности (AT-SPI) и источник глобальных клавиш.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Включить</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Не удалось включить: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Вставка текста</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Нужна для надёжной авто-вставки текста через Ctrl+V в любое приложение: расширение XTest сервера X11 или программа xdotool (запасной путь).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Скачивание модели</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Проверить заново</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Готово</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Разрешено</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Служба доступности: %1.
Глобальная клавиша: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;b&gt;⚠︎ Служба доступности включена, но клавиша записи не слышна в других приложениях.&lt;/b&gt;&lt;br&gt;%1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Quillo — начальная настройка</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PortalKeyPoster</name>
    <message>
        <source>Ждёт разрешения рабочего стола на управление клавиатурой</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Разрешено: Quillo нажимает Ctrl+V через портал удалённого рабочего стола</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Рабочий стол не разрешил Quillo нажимать клавиши: текст остаётся в буфере обмена, вставляйте его Ctrl+V</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PortalShortcutSource</name>
    <message>
        <source>Диктовка Quillo (удерживать)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Отменить диктовку Quillo</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PulseAudioServer</name>
    <message>
        <source>Безымянное устройство</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Системный микрофон</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Диктовка Quillo</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>QuilloApp</name>
    <message>
        <source>другой экземпляр Quillo уже запущен, но не ответил (%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1; история и словарь выключены</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SettingsPage</name>
    <message>
        <source>Какой движок распознавания использовать. Parakeet TDT v3 (по умолчанию) — быстрый движок NVIDIA через Tessaro (ONNX Runtime): ~5× быстрее и меньше памяти, чем Whisper, хорошо распознаёт русский. Знаки препинания расставляет слабее, но это компенсируется пост-обработкой. Модель %1 скачивается при первом запуске. Sonabel (Whisper) — классический движок: чуть лучше с пунктуацией и шире поддержка языков; переключитесь на него, если диктуете не на русском или важна пунктуация без пост-обработки.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Какую модель Whisper использовать для распознавания. Крупные модели точнее, но потребляют больше RAM и дольше работают. Квантованные (4-bit) — компромисс: занимают меньше памяти при незначительной потере качества.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Принудительно начать загрузку выбранной модели сейчас. Полезно, если выключена опция «Грузить при запуске» и хочется подготовить модель заранее, до первой диктовки.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Перезагрузить модель в память. Используйте, если сменили модель в списке выше или столкнулись с подозрительным поведением распознавания.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Если включено, модель загружается в фоне сразу при запуске приложения (несколько секунд) и готова к первой диктовке. Если выключено (по умолчанию), модель грузится при первом нажатии клавиши записи или при открытии меню или окна Quillo.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Если включено (по умолчанию), Quillo распознаёт законченные куски речи прямо во время диктовки, пока ты ещё говоришь, — и с Parakeet, и с Whisper. На отпускании клавиши остаётся распознать только последний кусок, поэтому ожидание текста не растёт с длиной диктовки. Результат идентичен обычному режиму (те же куски, что и при распознавании всей записи), меняется только момент распознавания. Диктовки короче 15 секунд с Parakeet распознаются целиком на отпускании. Выключи, если хочешь распознавать всё разом на отпускании клавиши.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Какой микрофон использовать для записи. «Системный» автоматически следует за микрофоном по умолчанию, выбранным в настройках звука рабочего стола.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Пересканировать список доступных микрофонов. Полезно, если подключили новое устройство уже после открытия настроек.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Клавиша, удержание которой запускает запись и распознавание. Fn слышна только на клавиатурах, которые сообщают о ней системе; на остальных её место занимает правый Ctrl. Правый Alt (AltGr) и Caps Lock — альтернативы, если эта клавиша уже занята другим приложением или системой.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>После распознавания Quillo сам нажимает Ctrl+V в активном приложении. Если выключено — текст просто кладётся в буфер обмена, вставлять нужно вручную.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Quillo нажимает Ctrl+V собственной виртуальной клавиатурой через /dev/uinput — и в X11, и на любом рабочем столе Wayland, без портала и без wtype. Нужен доступ на запись к /dev/uinput: правило udev из пакета Quillo даёт его при следующем входе в систему. Вступает в силу при следующем запуске Quillo; если доступа нет, Quillo выбирает путь сам.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Если включено — распознанный текст всегда остаётся в буфере обмена после диктовки, даже если он успешно вставился в активное поле. Если выключено — текст попадает в буфер только когда вставить его некуда (курсор не в поле ввода или вставка провалилась).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Маленькое окошко в углу экрана с результатом распознавания. Если выключено — текст вставляется молча, без визуального подтверждения. Учтите: при включённом «тихом режиме» эта опция игнорируется и HUD всё равно не показывается.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Если включено, приложение перестаёт показывать любые тосты и всплывающие окна: HUD с результатом распознавания, тост о выученной правке словаря, индикатор загрузки модели и приветственный тост после онбординга. Индикатор записи (микрофон снизу экрана) всё равно остаётся видим — это функциональный элемент, без которого непонятно, идёт ли запись. Подходит для скринкастов, презентаций и сфокусированной работы. Перекрывает «Показывать HUD с результатом».</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Если включено, Quillo запускается сам при каждом входе в систему: в папку автозапуска рабочего стола (~/.config/autostart) кладётся его ярлык. Выключение убирает ярлык.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Язык, который ожидает услышать модель. Auto — определяет сама (может ошибаться на коротких фразах). Если вы всегда говорите на одном языке — лучше выбрать его явно, точность будет выше.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Перед каждым распознаванием показываем модели короткий русский текст с запятыми, точками, тире и вопросительными знаками — модель видит это как «предыдущий контекст» и старается так же расставлять знаки в твоей речи. Полезно для квантованных моделей (4-bit), где пунктуация иногда теряется. На обычных моделях разница незаметна.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Убирает пробелы между разрядами чисел (&quot;1 425 689&quot; → &quot;1425689&quot;) и удаляет лишнюю точку в конце, если последнее слово — это число (&quot;6532.&quot; → &quot;6532&quot;). Удобно для вставки в Google Sheets / Excel / Numbers. Десятичные дроби типа &quot;12.5&quot; не трогаются.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Whisper-turbo 4-bit иногда ошибается со знаком в конце предложения (вопрос → точка, утверждение → вопрос). Простые русские правила исправляют очевидные случаи:

• Частица «ли» в предложении («Был ли ты вчера», «Можно ли это») → терминатор становится «?».
• Предложение начинается с вопросительного слова (что / где / когда / почему / куда / откуда / зачем / кто / сколько / разве / неужели), допустимо после дискурсивных «А / Ну / Так / И» — «.» меняется на «?».
• Длинное предложение (≥ 5 слов) без вопросительных маркеров, оканчивающееся на «?» → меняется на «.» (вероятно, Whisper неверно интерпретировал интонацию).

Знак «!» не трогается — восклицание и эмоциональный вопрос неразличимы без аудио. Слова «как» и «какой» не считаются вопросительными — они часто восклицания («Как красиво!»).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Если включено, распознанная речь автоматически форматируется:
• Перечисления «первое… второе… третье…» (3+ подряд) превращаются в нумерованный список.
• Конструкции «список покупок: хлеб, молоко, масло, сыр» (3+ элемента через запятую после двоеточия) — в маркированный список.
• Фразы «новый абзац», «с новой строки» вставляют перевод строки.

Если результат не нравится для конкретного приложения (например, узкое однострочное поле) — выключи тоггл, и текст пойдёт одной строкой как раньше.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Если включено, к распознанному тексту в конце добавляется один уместный смайл, когда во фразе встречается ключевое слово: «спасибо» → 🙏, «привет/здравствуй» → 👋, «поздравляю/с днём рождения/ура» → 🎉, «хаха/хах» → 😄, «лол/ржу» → 😂, «люблю/обожаю» → ❤️, «круто/супер/класс/отлично» → 👍, «извини/прости/sorry» → 🙏, «грустно/печально» → 😢, «огонь/пожар» → 🔥, «удачи» → 🍀, «пока/до свидания» → 👋. Не больше одного смайла на фразу; если такой смайл уже есть в тексте — повтор не добавляется.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Если включено, словарь применяет правки даже когда фраза распозналась с ошибками. Например, запись «клод код → Claude Code» сработает и на «клот кот», «клоуд код», «клот код» и т.п. Сравнение по расстоянию Левенштейна на нормализованных строках (lowercase, ё→е).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Если включено, после успешной вставки Quillo ~5 минут наблюдает за активным полем и если вы исправляете распознанный текст вручную — соответствующие пары «как было → как стало» автоматически добавляются в словарь. Работает только в приложениях, где служба доступности (AT-SPI) отдаёт содержимое поля (приложения GTK и Qt: gedit, Kate, LibreOffice и т.п.). В Slack, VS Code и других приложениях на Electron — не работает из-за ограничений их Accessibility-интеграции.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Максимально допустимая доля отличий (расстояние Левенштейна / длина) для матча. 10% — почти точное; 25% — рекомендуется; 50% — очень агрессивно, могут быть ложные срабатывания.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Сколько раз подряд распознаватель должен подтвердить одну и ту же интерпретацию фразы, прежде чем её вставить. 1 — мгновенно (быстро, но возможны мерцания во время диктовки). Больше — стабильнее, но с заметной задержкой.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Whisper на тишине/шуме иногда выдаёт заученные с YouTube «титры» («Спасибо за просмотр», «Подписывайтесь на канал» и т.п.). Эти фразы удаляются из результата, но только если совпадают с ЦЕЛЫМ предложением — настоящая речь («Спасибо за внимание, коллеги») не страдает. Добавляй сюда артефакты, которые встречаешь у себя. Технический мусор (подпись автора субтитров, адрес сайта с субтитрами, «Редактор субтитров…») вырезается автоматически — его сюда добавлять не нужно.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Текущая версия Quillo и номер сборки. Указывайте этот номер при сообщении об ошибке — он помогает понять, на какой именно версии воспроизводится проблема.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Открыть папку с журналом отладки quillo.log. Приложите его к сообщению об ошибке, но сначала просмотрите: в нём бывают фрагменты продиктованного текста.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Через службу доступности Quillo находит поле ввода в активном приложении, проверяет, что текст вставился, и учится на ваших исправлениях. Без неё текст будет только попадать в буфер обмена.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Откуда Quillo узнаёт о нажатии клавиши записи, когда активно другое приложение: XInput2 (X11), портал глобальных сочетаний клавиш (Wayland) или устройства ввода /dev/input.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>PulseAudio или PipeWire: через звуковой сервер Quillo записывает микрофон. Без него распознавание работать не будет.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Чем Quillo нажимает Ctrl+V в другом приложении: расширение XTest сервера X11, виртуальная клавиатура /dev/uinput или программа xdotool (на Wayland — wtype) как запасной путь.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>загрузка %1%</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ошибка: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>не загружено</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>инициализация</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>готово</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Системный (по умолчанию)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Системный — </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>проверяется…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Модель распознавания</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Движок</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>~650 МБ</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Модель Whisper</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Статус:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Загрузить сейчас</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Перезагрузить</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Грузить модель при запуске приложения</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Распознавать во время записи</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Микрофон</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Устройство ввода</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Обновить список</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 (не подключён)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Вставлять через виртуальную клавиатуру /dev/uinput</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Активация</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hotkey (удержание)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Автоматически вставлять в активное поле (Ctrl+V)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Оставлять текст в буфере обмена</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Показывать HUD с результатом</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Тихий режим — отключить все уведомления</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Запускать при входе в систему</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Не удалось изменить автозапуск: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Распознавание</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Русский</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Язык</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Подсказывать модели про пунктуацию</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Нормализовать числа</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Исправлять знаки в конце предложений</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Авто-форматирование (списки, абзацы)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Автоматически добавлять смайлы</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Нечёткое сравнение (fuzzy)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Автодобавление исправлений в словарь</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Чувствительность fuzzy:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Порог подтверждений для автоподстановки:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Фильтр галлюцинаций</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Сбросить</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Фразы для удаления (по одной на строку)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>О приложении</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Версия</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Открыть папку журнала</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Журнал отладки</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Системные разрешения</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Служба доступности (AT-SPI)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Включить</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Не удалось включить службу доступности: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Глобальная клавиша</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Звуковой сервер</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Вставка клавишами</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Клавишу записи назначил рабочий стол: %1. Изменить её можно в его настройках сочетаний клавиш.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>
GNOME: Настройки → Клавиатура → Комбинации клавиш → Дополнительные комбинации → «+».
KDE: Параметры системы → Комбинации клавиш → Добавить команду.
sway (с удержанием, как у клавиши записи): в ~/.config/sway/config «bindsym --no-repeat КЛАВИША exec quillo start» и «bindsym --release КЛАВИША exec quillo stop».</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>На каком языке говорят окна, меню и уведомления Quillo. «Системный» — русский, если рабочий стол на русском, иначе английский. Новый язык применяется при следующем запуске Quillo.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Системный</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Язык интерфейса</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Язык интерфейса сменится после перезапуска Quillo.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ShortcutFallback</name>
    <message>
        <source>На этом рабочем столе Quillo не слышит клавишу записи в других программах. Назначьте в настройках рабочего стола сочетание клавиш, которое запускает команду «quillo toggle»: первое нажатие начинает запись, второе — распознаёт и вставляет текст.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>StatusItem</name>
    <message>
        <source>● Идёт запись</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>○ Распознавание…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Загрузка модели %1%</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ошибка: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Загрузка модели…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Quillo готов</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Открыть последнюю запись…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Дашборд…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>История…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Словарь правок…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Настройки…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Выход</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SystemStatus</name>
    <message>
        <source>проверяется…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>; в настройках рабочего стола тоже включена</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>; в настройках рабочего стола выключена</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>не удалось узнать: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>включена</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>выключена — без неё текст попадёт только в буфер обмена</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Вы уже в группе «%1», но чтобы читать устройства ввода, нужно выйти из системы и войти снова.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Устройства ввода /dev/input может читать только группа «%1»: «sudo usermod -aG %1 $USER», затем выйти из системы и войти снова.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>устройства ввода (%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>портал глобальных сочетаний клавиш</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 — клавиша слышна, только пока в фокусе окно X11. %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1: сочетание для записи отклонено в диалоге рабочего стола или оставлено без клавиши.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>нет: ни XInput2, ни портала глобальных сочетаний, ни доступа к устройствам ввода.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>доступен, но не предлагает ни одного микрофона</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>доступен; микрофон по умолчанию — %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>звуковой сервер принял пробную запись</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>нечем нажать Ctrl+V: нет XTest, и %1 не установлен — установите пакет «%1»</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>; запасного пути нет — установите пакет «%1»</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Toasts</name>
    <message>
        <source>~%1 ГБ</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>~%1 МБ</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>При первом запуске %1 из хаба моделей</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>При первом запуске модель скачивается из хаба моделей</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Загрузка модели: %1%</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ошибка загрузки модели: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Проверь интернет; модель кэшируется один раз</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Загрузка модели (%1)…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Загрузка модели…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Чтение модели с диска…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Модель загружается в память — несколько секунд. Потом мгновенно.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Quillo готов</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Зажми %1 в любом приложении</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>осталось %1 с</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>осталось %1 мин</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>осталось %1 ч %2 мин</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ГБ</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>МБ</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 из %2 %3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> · %1 МБ/с</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> · %1 КБ/с</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Повторить</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Загрузка модели — %1%</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Из хаба моделей, один раз</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Хаб моделей недоступен</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Проверь подключение к сети и нажми «Повторить»</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Проверь подключение к сети. Прокси: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 ГБ</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 МБ</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Не хватает места на диске</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Нужно ещё %1 в %2. Освободи место и нажми «Повторить»</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Освободи место в %1 и нажми «Повторить»</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ошибка: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Нажми «Повторить» или открой меню → Настройки</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Нажми «Повторить» или открой Quillo из меню приложений → Настройки</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Подготовка модели…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Сейчас начнётся</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Модель загружается в память — обычно несколько секунд. Дальше — мгновенно.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Готово</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Зажми %1 для записи</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Вставка…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Вставлено</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>В этом приложении автообучение недоступно. Жми Edit &amp; Learn, чтобы добавить исправление в словарь вручную.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ctrl+V нажат, вставка не проверена</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Поле ввода не видно службе доступности. Если текста в поле нет — нажми Ctrl+V: текст в буфере</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Вставка не разрешена</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Поле ввода не найдено</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Поставь курсор в нужное поле и нажми Ctrl+V — текст в буфере</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Авто-вставка не сработала</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Нажми Ctrl+V в активном поле — текст в буфере</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Текст не вставлен</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Буфер обмена недоступен. Текст сохранён в истории: нажми Edit &amp; Learn, чтобы скопировать его</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Скопировано в буфер</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Авто-вставка отключена в настройках</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Запись не началась</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Добавлено в словарь</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Закрыть</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>История и настройки повреждены — начаты заново</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>История повреждена — начата новая</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Настройки повреждены — восстановлены по умолчанию</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Старый файл сохранён: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Файл занят другой программой. Закрой её и перезапусти Quillo.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Проверь, что папка %1 существует и доступна для записи, затем перезапусти Quillo.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>История и словарь выключены</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Quillo не смог открыть файл истории %1: %2.

Диктовка работает, но диктовки и правки словаря не сохраняются.

%3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>История и словарь выключены: файл %1 не открылся (%2). Диктовка работает. %3</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>Добавлено в словарь — %n</source>
        <translation>
            <numerusform>Добавлено в словарь — %n</numerusform>
            <numerusform>Добавлено в словарь — %n</numerusform>
            <numerusform>Добавлено в словарь — %n</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>… и ещё %n</source>
        <translation>
            <numerusform>… и ещё %n</numerusform>
            <numerusform>… и ещё %n</numerusform>
            <numerusform>… и ещё %n</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>TranscribeCommand</name>
    <message>
        <source>нужен ровно один аргумент: quillo transcribe ФАЙЛ.wav</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>файл истории был повреждён (%1); старый файл сохранён: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1; текст не сохраняется в историю</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>модель не загрузилась: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>распознавание не удалось: %1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Transcriber</name>
    <message>
        <source>модель не загружена</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>WavReader</name>
    <message>
        <source>формат WAV не поддерживается (кодирование %1, %2 бит); нужен PCM или float</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>недопустимое число каналов WAV: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>недопустимая частота WAV: %1 Гц</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>заголовок WAV противоречив: размер кадра %1 байт</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>файл слишком короткий для WAV</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>это не WAV-файл (нет заголовка RIFF/WAVE)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>в WAV-файле нет звуковых данных (блока data)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>в WAV-файле нет описания формата (блока fmt)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>заголовок WAV повреждён: блок fmt размером %1 байт</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>заголовок WAV обрезан</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>в WAV-файле нет описания формата (блока fmt) перед данными</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>заголовок WAV обрезан: блок длиннее файла</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>WAV-файл слишком длинный: %1 мин (не больше %2)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>WAV-файл слишком длинный (больше %1 мин)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>это папка, а не файл</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>не удалось открыть файл: %1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>WaylandPasteStatus</name>
    <message>
        <source>виртуальная клавиатура Quillo (/dev/uinput)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>виртуальная клавиатура композитора (wtype)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ctrl+V доходит только до окон X11 (XWayland); в остальные текст вписывается через службу доступности</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>нечем нажать Ctrl+V: нет портала удалённого рабочего стола и нет wtype; текст вписывается через службу доступности или остаётся в буфере обмена</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>портал буфера обмена (сеанс удалённого рабочего стола)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>; портал буфера обмена ждёт разрешения</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>wl-copy и wl-paste (data-control)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>буфер обмена X11 через XWayland (его видят и программы Wayland)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>нет ни wl-clipboard, ни XWayland: буфер обмена Quillo доступен другим программам, только пока окно Quillo активно</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Путь вставки</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Чем Quillo нажимает Ctrl+V в этом сеансе.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Вставка на Wayland</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Как Quillo нажимает Ctrl+V в других программах. В GNOME и KDE — через портал удалённого рабочего стола: рабочий стол один раз спрашивает разрешение. Где портала нет или где это выбрано в настройках — виртуальной клавиатурой Quillo (/dev/uinput).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Буфер обмена</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Через что Quillo кладёт текст в буфер обмена.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Отмена диктовки: Esc на Wayland слышен, только если открыт доступ к /dev/input. Иначе — сочетание «Отменить диктовку Quillo», если рабочий стол его предложил, или своя клавиша для команды «quillo cancel» в настройках рабочего стола.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>WindowOpener</name>
    <message>
        <source>Дашборд</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>История</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Словарь</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Настройки</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Раздел «%1» ещё не готов.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
