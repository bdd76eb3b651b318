/*
 * Shows the correction dictionary as a searchable six-column table and edits it through a modal
 * add sheet, deletion, and JSON export and import. Every read and write of the store runs through
 * runInBackground; writes then call reload(), and reload() hands the fetched entries to display(),
 * which drops ids that are gone from the selection and rebuilds the table. The selection is kept
 * as entry ids in selection_, not as table rows, so it outlives searches and reloads; fillTable()
 * writes it into the table and takeTableSelection() reads it back. entries_ holds everything
 * fetched, and shown_ holds the rows the search lets through, in table order.
 */
#include "ui/DictionaryPage.h"

#include "Common/DebugLog.h"
#include "dictionary/DictionaryFile.h"
#include "ui/Background.h"
#include "ui/ErrorBox.h"
#include "ui/Symbols.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QItemSelection>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// Table columns in display order; the header labels in the constructor and the setItem calls in
// fillTable() follow the same order.
enum Column {
    wrongColumn,
    rightColumn,
    contextColumn,
    confirmedColumn,
    rejectedColumn,
    activeColumn
};

// The column "Активно" marks what is confirmed at least twice and rejected under half as
// often, whatever minimum the applier uses now.
constexpr std::int64_t kShownActiveMinimum = 2;

const QColor kGreen(52, 168, 83);
const QColor kRed(217, 48, 37);

// The mark for an inactive entry is an outlined 12-pixel circle inset by 2 in a 16 by 16 logical
// square. The pixmap is made in device pixels (32 by 32 at ratio 2) and tagged with the ratio, so
// it is drawn at 16 logical pixels.
QPixmap inactiveMark(const QColor& color) {
    const qreal ratio = qApp->devicePixelRatio();
    QPixmap pixmap(QSize(16, 16) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 1.5));
    p.drawEllipse(QRectF(2, 2, 12, 12));
    return pixmap;
}

// A read-only cell: selectable and enabled, but without Qt::ItemIsEditable, so no edit can start
// in it.
QTableWidgetItem* cell(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return item;
}

QString trimmed(const QString& text) {
    return text.trimmed();
}

}  // namespace

// ---- The add sheet ----

AddCorrectionSheet::AddCorrectionSheet(QWidget* parent) : QDialog(parent) {
    // The sheet is window-modal to the page's window. It reports a valid entry through saved() and
    // then closes; Add stays disabled until canAdd() accepts the two fields.
    setWindowTitle(QCoreApplication::translate("DictionaryPage", "Новая правка словаря"));
    setWindowModality(Qt::WindowModal);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 18, 20, 16);
    column->setSpacing(14);

    auto* title =
        new QLabel(QCoreApplication::translate("DictionaryPage", "Новая правка словаря"), this);
    QFont headline = title->font();
    headline.setPixelSize(15);
    headline.setWeight(QFont::DemiBold);
    title->setFont(headline);
    column->addWidget(title);

    auto* form = new QFormLayout;
    form->setHorizontalSpacing(12);
    form->setVerticalSpacing(8);
    wrong_ = new QLineEdit(this);
    wrong_->setPlaceholderText(QCoreApplication::translate("DictionaryPage", "клод код"));
    right_ = new QLineEdit(this);
    right_->setPlaceholderText(QStringLiteral("Claude Code"));
    context_ = new QLineEdit(this);
    context_->setPlaceholderText(QCoreApplication::translate("DictionaryPage", "предыдущее слово"));
    for (QLineEdit* field : {wrong_, right_, context_}) {
        field->setMinimumWidth(260);
    }
    form->addRow(QCoreApplication::translate("DictionaryPage", "Как распозналось"), wrong_);
    form->addRow(QCoreApplication::translate("DictionaryPage", "Как должно быть"), right_);
    form->addRow(QCoreApplication::translate("DictionaryPage", "Контекст (необяз.)"), context_);
    column->addLayout(form);

    auto* buttons = new QDialogButtonBox(this);
    cancel_ = buttons->addButton(QCoreApplication::translate("DictionaryPage", "Отмена"),
                                 QDialogButtonBox::RejectRole);
    add_ = buttons->addButton(QCoreApplication::translate("DictionaryPage", "Добавить"),
                              QDialogButtonBox::AcceptRole);
    add_->setDefault(true);
    column->addWidget(buttons);

    // Add follows every edit of Wrong or Right; canAdd() does not look at Context, so Context is
    // not watched.
    const auto update = [this] { add_->setEnabled(canAdd(wrong_->text(), right_->text())); };
    connect(wrong_, &QLineEdit::textChanged, this, update);
    connect(right_, &QLineEdit::textChanged, this, update);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (!canAdd(wrong_->text(), right_->text())) {
            return;  // Return in a field presses the default button even while it is disabled
        }
        // Wrong, right and context are sent trimmed; a context that is empty after trimming
        // becomes nullopt rather than an empty string.
        const QString context = trimmed(context_->text());
        emit saved(trimmed(wrong_->text()), trimmed(right_->text()),
                   context.isEmpty() ? std::nullopt : std::optional(context));
        accept();
    });
    // Sets the first state: both fields start empty, so Add starts disabled.
    update();
}

// True only when both trimmed texts are non-empty and differ by more than letter case: "клод код"
// against "Claude Code" passes, but "claude code" against "Claude Code" does not, and neither does
// a blank field against anything.
bool AddCorrectionSheet::canAdd(const QString& wrong, const QString& right) {
    const QString w = trimmed(wrong);
    const QString r = trimmed(right);
    return !w.isEmpty() && !r.isEmpty() && w.toLower() != r.toLower();
}

// ---- The page ----

DictionaryPage::DictionaryPage(CorrectionStore& store, QWidget* parent, const QString& offNote)
    : QWidget(parent), store_(store) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);

    // The off line is built only when the store is unavailable; the rest of the page is built
    // either way.
    if (!store_.available()) {
        offLine_ = storageOffLine(
            offNote.isEmpty() ? QCoreApplication::translate(
                                    "DictionaryPage", "Словарь выключен: файл истории не открылся.")
                              : offNote,
            this);
        column->addWidget(offLine_);
    }

    auto* toolbar = new QHBoxLayout;
    toolbar->setSpacing(8);
    search_ = new QLineEdit(this);
    search_->setPlaceholderText(QCoreApplication::translate("DictionaryPage", "Поиск"));
    search_->setClearButtonEnabled(true);
    search_->setFixedWidth(240);
    toolbar->addWidget(search_);
    toolbar->addStretch(1);
    auto* add = new QPushButton(QIcon::fromTheme(QStringLiteral("list-add-symbolic")),
                                QCoreApplication::translate("DictionaryPage", "Добавить"), this);
    auto* exportButton =
        new QPushButton(QCoreApplication::translate("DictionaryPage", "Экспорт JSON"), this);
    auto* importButton =
        new QPushButton(QCoreApplication::translate("DictionaryPage", "Импорт JSON"), this);
    auto* refresh =
        new QPushButton(QCoreApplication::translate("DictionaryPage", "Обновить"), this);
    // Each toolbar button is made at least 16 pixels wider than its size hint.
    for (QPushButton* b : {add, exportButton, importButton, refresh}) {
        b->setMinimumWidth(b->sizeHint().width() + 16);
        toolbar->addWidget(b);
    }
    column->addLayout(toolbar);

    // The table starts with no rows; fillTable() sets the row count from shown_.
    table_ = new QTableWidget(0, 6, this);
    table_->setHorizontalHeaderLabels({QStringLiteral("Wrong"), QStringLiteral("Right"),
                                       QCoreApplication::translate("DictionaryPage", "Контекст"),
                                       QStringLiteral("✓"), QStringLiteral("✗"),
                                       QCoreApplication::translate("DictionaryPage", "Активно")});
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setAlternatingRowColors(true);
    table_->setShowGrid(false);
    table_->setWordWrap(false);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setDefaultSectionSize(26);
    QHeaderView* header = table_->horizontalHeader();
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setHighlightSections(false);
    // Wrong and Right share the width that is left over; the other four columns keep the fixed
    // widths set below.
    header->setSectionResizeMode(wrongColumn, QHeaderView::Stretch);
    header->setSectionResizeMode(rightColumn, QHeaderView::Stretch);
    for (int c = contextColumn; c <= activeColumn; ++c) {
        header->setSectionResizeMode(c, QHeaderView::Fixed);
    }
    table_->setColumnWidth(contextColumn, 110);
    table_->setColumnWidth(confirmedColumn, 44);
    table_->setColumnWidth(rejectedColumn, 44);
    table_->setColumnWidth(activeColumn, 76);
    column->addWidget(table_, 1);

    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(8);
    delete_ = new QPushButton(QCoreApplication::translate("DictionaryPage", "Удалить"), this);
    // The Delete key presses this button; updateControls() sets the shortcut again after each
    // setText().
    delete_->setShortcut(QKeySequence(Qt::Key_Delete));
    deselect_ =
        new QPushButton(QCoreApplication::translate("DictionaryPage", "Снять выделение"), this);
    selectAll_ =
        new QPushButton(QCoreApplication::translate("DictionaryPage", "Выделить всё"), this);
    total_ = new QLabel(this);
    QFont small = total_->font();
    small.setPixelSize(12);
    total_->setFont(small);
    total_->setStyleSheet(QStringLiteral("color: palette(placeholder-text);"));
    for (QPushButton* b : {delete_, deselect_, selectAll_}) {
        b->setMinimumWidth(b->sizeHint().width() + 16);
    }
    bottom->addWidget(delete_);
    bottom->addWidget(deselect_);
    bottom->addWidget(selectAll_);
    bottom->addStretch(1);
    bottom->addWidget(total_);
    column->addLayout(bottom);

    connect(search_, &QLineEdit::textChanged, this, &DictionaryPage::setSearch);
    connect(add, &QPushButton::clicked, this, &DictionaryPage::showAddSheet);
    connect(exportButton, &QPushButton::clicked, this, &DictionaryPage::exportJSON);
    connect(importButton, &QPushButton::clicked, this, &DictionaryPage::importJSON);
    connect(refresh, &QPushButton::clicked, this, &DictionaryPage::reload);
    connect(delete_, &QPushButton::clicked, this, &DictionaryPage::deleteSelected);
    connect(deselect_, &QPushButton::clicked, this, &DictionaryPage::clearSelection);
    connect(selectAll_, &QPushButton::clicked, this, &DictionaryPage::selectAll);
    // Clicks and keyboard selection in the table reach selection_ through takeTableSelection().
    connect(table_, &QTableWidget::itemSelectionChanged, this, &DictionaryPage::takeTableSelection);
    // Sets the state before anything is loaded: Delete disabled with its plain label, deselect and
    // select-all hidden, and the total at zero.
    updateControls();
}

void DictionaryPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Every time the page is shown it fetches the entries again.
    reload();
}

void DictionaryPage::reload() {
    // Each reload takes a new generation number, and only the newest one's result is displayed. If
    // reload 3 is still running when reload 4 starts, the entries from 3 arrive with 3 != 4 and
    // are dropped. The work captures only the store pointer.
    const int generation = ++generation_;
    CorrectionStore* store = &store_;
    runInBackground(
        this, [store] { return store->allOrdered(); },
        [this, generation](std::vector<CorrectionEntry> entries) {
            if (generation == generation_) {
                display(std::move(entries));
            }
        });
}

void DictionaryPage::display(std::vector<CorrectionEntry> entries) {
    entries_ = std::move(entries);
    // Collects the ids of the fetched entries. Any selected id not among them leaves the
    // selection, so the Delete count covers only entries that still exist. Entries without an id
    // never enter the set and can never be selected.
    std::set<Id> present;
    for (const CorrectionEntry& e : entries_) {
        if (e.id) {
            present.insert(*e.id);
        }
    }
    std::erase_if(selection_, [&](Id id) { return !present.contains(id); });
    fillTable();
    emit reloaded();
}

std::vector<CorrectionEntry> DictionaryPage::filtered() const {
    // An empty search shows every entry, in the order the store returned them.
    if (searchText_.isEmpty()) {
        return entries_;
    }
    // The query is lowered once; Wrong is searched as stored, Right after lowering.
    const QString q = searchText_.toLower();
    std::vector<CorrectionEntry> out;
    for (const CorrectionEntry& e : entries_) {
        if (QString::fromStdString(e.wrong).contains(q) ||
            QString::fromStdString(e.right).toLower().contains(q)) {
            out.push_back(e);
        }
    }
    return out;
}

// Reached both from the field's textChanged and from direct calls. A direct call with different
// text only puts the text into the field; the filtering happens when textChanged calls back in.
void DictionaryPage::setSearch(const QString& text) {
    if (search_->text() != text) {
        search_->setText(text);  // comes back here through textChanged
        return;
    }
    searchText_ = text;
    fillTable();
}

void DictionaryPage::fillTable() {
    // filling_ stays true until the rows and the selection are rebuilt. clearSelection() and
    // select() below emit itemSelectionChanged, and without the flag takeTableSelection() would
    // read the half-built table and drop ids from selection_.
    filling_ = true;
    shown_ = filtered();
    // The old selection is cleared before the row count changes; the rows are then rebuilt from
    // shown_, so row i shows shown_[i].
    table_->clearSelection();
    table_->setRowCount(static_cast<int>(shown_.size()));
    const QColor secondary = palette().color(QPalette::PlaceholderText);
    const QPixmap active = symbolPixmap(Symbol::checkmarkCircleFill, kGreen, 16);
    const QPixmap inactive = inactiveMark(secondary);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    QFont small = table_->font();
    small.setPixelSize(12);
    QItemSelection selected;
    for (std::size_t i = 0; i < shown_.size(); ++i) {
        const CorrectionEntry& e = shown_[i];
        const int row = static_cast<int>(i);
        QTableWidgetItem* wrong = cell(QString::fromStdString(e.wrong));
        wrong->setFont(mono);
        QTableWidgetItem* right = cell(QString::fromStdString(e.right));
        right->setFont(mono);
        QTableWidgetItem* context =
            cell(e.contextBefore ? QString::fromStdString(*e.contextBefore) : QStringLiteral("—"));
        context->setFont(small);
        context->setForeground(secondary);
        QTableWidgetItem* confirmed = cell(QString::number(e.confirmedCount));
        confirmed->setForeground(kGreen);
        QTableWidgetItem* rejected = cell(QString::number(e.rejectedCount));
        rejected->setForeground(kRed);
        // The mark keeps its state in Qt::UserRole as well as in the icon; only an active row gets
        // a tooltip.
        const bool on = isActive(e, kShownActiveMinimum);
        QTableWidgetItem* mark = cell(QString());
        mark->setData(Qt::DecorationRole, on ? active : inactive);
        mark->setData(Qt::UserRole, on);
        mark->setToolTip(on ? QCoreApplication::translate("DictionaryPage", "Активно") : QString());
        table_->setItem(row, wrongColumn, wrong);
        table_->setItem(row, rightColumn, right);
        table_->setItem(row, contextColumn, context);
        table_->setItem(row, confirmedColumn, confirmed);
        table_->setItem(row, rejectedColumn, rejected);
        table_->setItem(row, activeColumn, mark);
        // Rows whose entry id is in selection_ are gathered into one selection that spans all six
        // columns, and it is applied in a single select() call.
        if (e.id && selection_.contains(*e.id)) {
            selected.select(table_->model()->index(row, 0),
                            table_->model()->index(row, activeColumn));
        }
    }
    table_->selectionModel()->select(selected, QItemSelectionModel::Select);
    filling_ = false;
    updateControls();
}

void DictionaryPage::takeTableSelection() {
    // Skips the changes fillTable() makes while it rebuilds the table.
    if (filling_) {
        return;
    }
    // Entries hidden by the search keep their selection; the shown ones follow the table.
    std::set<int> rows;
    // selectedRows() gives one index per fully selected row, and each row number is an index into
    // shown_.
    for (const QModelIndex& index : table_->selectionModel()->selectedRows()) {
        rows.insert(index.row());
    }
    // For example, with one entry hidden by the search and rows 0 and 2 selected, the ids of
    // shown_[0] and shown_[2] are added, the ids of the other shown rows are removed, and the
    // hidden entry keeps its state.
    for (std::size_t i = 0; i < shown_.size(); ++i) {
        if (!shown_[i].id) {
            continue;
        }
        if (rows.contains(static_cast<int>(i))) {
            selection_.insert(*shown_[i].id);
        } else {
            selection_.erase(*shown_[i].id);
        }
    }
    updateControls();
}

void DictionaryPage::selectAll() {
    // Adds only the entries the search lets through; hidden entries keep whatever selection state
    // they had. The table is then rebuilt to show the new selection.
    for (const CorrectionEntry& e : shown_) {
        if (e.id) {
            selection_.insert(*e.id);
        }
    }
    fillTable();
}

void DictionaryPage::clearSelection() {
    // Clears the selection of hidden entries too, not only of the shown rows.
    selection_.clear();
    fillTable();
}

void DictionaryPage::updateControls() {
    // The label counts selected ids, including those the search hides: 1 gives the plain
    // "Удалить", 3 gives "Удалить выбранное (3)".
    const auto count = selection_.size();
    delete_->setText(count < 2 ? QCoreApplication::translate("DictionaryPage", "Удалить")
                               : QCoreApplication::translate(
                                     "DictionaryPage", "Удалить выбранное (%n)", "", int(count)));
    delete_->setShortcut(QKeySequence(Qt::Key_Delete));  // setText() drops it
    delete_->setEnabled(count > 0);
    deselect_->setVisible(count > 0);
    // Select-all appears only when the search leaves rows to select; the total counts every
    // fetched entry, not just the shown ones.
    selectAll_->setVisible(!shown_.empty());
    const int total = int(entries_.size());
    total_->setText(QCoreApplication::translate("DictionaryPage", "Всего: %n", "", total));
}

// Runs a store write off the main thread; the work returns a failure message or nullopt. On
// failure the message goes to the debug log under what, and to an error box titled text. Either
// way the page then reloads, so the table shows what the store holds afterwards, even after a
// partial write.
void DictionaryPage::write(std::function<std::optional<std::string>()> work,
                           const std::string& what, const QString& text) {
    runInBackground(this, std::move(work),
                    [this, what, text](const std::optional<std::string>& failure) {
                        if (failure) {
                            DebugLog::log("Dictionary: " + what + ": " + *failure);
                            showErrorBox(this, text, QString::fromStdString(*failure));
                        }
                        reload();
                    });
}

void DictionaryPage::deleteSelected() {
    // Entries are collected from entries_, not shown_, so selected entries hidden by the search
    // are deleted too. They are captured by value, so the worker does not depend on entries_,
    // which a later reload replaces.
    std::vector<CorrectionEntry> doomed;
    for (const CorrectionEntry& e : entries_) {
        if (e.id && selection_.contains(*e.id)) {
            doomed.push_back(e);
        }
    }
    if (doomed.empty()) {
        return;
    }
    // The selection is emptied before the write starts, which disables the button, so a second
    // press finds nothing to delete.
    selection_.clear();
    updateControls();
    CorrectionStore* store = &store_;
    write(
        [store, doomed]() -> std::optional<std::string> {
            std::optional<std::string> failure;
            // Every entry is tried even after a failure, and only the first failure's message is
            // returned. With three entries where the second and third fail, the error box shows
            // the second one's error.
            for (const CorrectionEntry& e : doomed) {
                if (DbResult<void> removed = store->remove(e); !removed && !failure) {
                    failure = removed.error().message;
                }
            }
            return failure;
        },
        "delete failed",
        QCoreApplication::translate("DictionaryPage", "Не удалось удалить запись словаря"));
}

void DictionaryPage::showAddSheet() {
    // The sheet deletes itself when closed; open() shows it window-modal and returns at once, and
    // a valid entry arrives through saved().
    auto* sheet = new AddCorrectionSheet(this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet, &AddCorrectionSheet::saved, this, &DictionaryPage::addEntry);
    sheet->open();
}

void DictionaryPage::addEntry(const QString& wrong, const QString& right,
                              const std::optional<QString>& context) {
    CorrectionStore* store = &store_;
    // The texts are converted here on the main thread, so the worker only handles copies.
    const std::string w = wrong.toStdString();
    const std::string r = right.toStdString();
    const std::optional<std::string> c =
        context ? std::optional(context->toStdString()) : std::nullopt;
    write(
        [store, w, r, c]() -> std::optional<std::string> {
            if (DbResult<void> added = store->addManual(w, r, c); !added) {
                return added.error().message;
            }
            return std::nullopt;
        },
        "add failed", QCoreApplication::translate("DictionaryPage", "Не удалось добавить правку"));
}

void DictionaryPage::exportJSON() {
    // A save dialog, opened without blocking, that suggests the dictionary file's default name and
    // adds .json when the name has no suffix; the chosen path goes to exportTo().
    auto* dialog =
        new QFileDialog(this, QCoreApplication::translate("DictionaryPage", "Экспорт JSON"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(QStringLiteral("JSON (*.json)"));
    dialog->setDefaultSuffix(QStringLiteral("json"));
    dialog->selectFile(QString::fromLatin1(DictionaryFile::defaultFileName));
    connect(dialog, &QFileDialog::fileSelected, this, &DictionaryPage::exportTo);
    dialog->open();
}

void DictionaryPage::importJSON() {
    auto* dialog =
        new QFileDialog(this, QCoreApplication::translate("DictionaryPage", "Импорт JSON"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // Only an existing file can be chosen; the path goes to importFrom().
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(QStringLiteral("JSON (*.json)"));
    connect(dialog, &QFileDialog::fileSelected, this, &DictionaryPage::importFrom);
    dialog->open();
}

// Writes the store to the file off the main thread. The table is not reloaded after an export;
// exported() carries an empty string on success and the message on failure.
void DictionaryPage::exportTo(const QString& file) {
    CorrectionStore* store = &store_;
    const std::filesystem::path path = file.toStdString();
    runInBackground(
        this,
        [store, path]() -> std::optional<std::string> {
            if (auto written = DictionaryFile::exportTo(*store, path); !written) {
                return written.error().message;
            }
            return std::nullopt;
        },
        [this](const std::optional<std::string>& failure) {
            if (failure) {
                DebugLog::log("Dictionary: export failed: " + *failure);
                showErrorBox(this,
                             QCoreApplication::translate("DictionaryPage",
                                                         "Не удалось экспортировать словарь"),
                             QString::fromStdString(*failure));
            }
            emit exported(failure ? QString::fromStdString(*failure) : QString());
        });
}

// Reads the file into the store off the main thread. Only a successful import reloads the table; a
// failure shows an error box instead. imported() carries an empty string on success and the
// message on failure, and on success it is emitted after the reload has started.
void DictionaryPage::importFrom(const QString& file) {
    CorrectionStore* store = &store_;
    const std::filesystem::path path = file.toStdString();
    runInBackground(
        this,
        [store, path]() -> std::optional<std::string> {
            if (auto taken = DictionaryFile::importFrom(*store, path, true); !taken) {
                return taken.error().message;
            }
            return std::nullopt;
        },
        [this](const std::optional<std::string>& failure) {
            if (failure) {
                DebugLog::log("Dictionary: import failed: " + *failure);
                showErrorBox(this,
                             QCoreApplication::translate("DictionaryPage",
                                                         "Не удалось импортировать словарь"),
                             QString::fromStdString(*failure));
            } else {
                reload();
            }
            emit imported(failure ? QString::fromStdString(*failure) : QString());
        });
}
