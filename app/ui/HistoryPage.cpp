/*
 * Lists recent transcription records in a three-column table, with buttons to open, delete and
 * reload them. Showing the page and pressing the refresh button both call reload, which has
 * runInBackground fetch up to HistoryStore::maxEntries records and hand them to display. records_
 * then holds the records in row order, so selectedRecord maps the selected row back to its record.
 * Deleting also goes through runInBackground and reloads afterwards. updateButtons runs after each
 * selection change and each display, enabling open and delete when a row is selected and disabling
 * them otherwise.
 */
#include "ui/HistoryPage.h"

#include "Common/DebugLog.h"
#include "ui/Background.h"
#include "ui/ErrorBox.h"
#include "ui/LocaleFormats.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace HistoryFormat {

QString duration(double seconds) {
    // The value is shown with one decimal, so 12.04 seconds becomes 12.0 followed by the unit.
    return QCoreApplication::translate("HistoryPage", "%1с").arg(seconds, 0, 'f', 1);
}

// The record's time is taken as milliseconds since the epoch and shown in local time: the locale's
// medium date, a comma, then hours and minutes.
QString when(TranscriptionRecord::Clock::time_point at, const QLocale& locale) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch());
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms.count());
    return locale.toString(local.date(), mediumDateFormat(locale)) + QStringLiteral(", ") +
           locale.toString(local.time(), minutesTimeFormat(locale));
}

}  // namespace HistoryFormat

namespace {

enum Column { whenColumn, durationColumn, textColumn };

QTableWidgetItem* cell(const QString& text, int pixelSize) {
    auto* item = new QTableWidgetItem(text);
    // The cell is selectable and enabled but not editable, matching the table's NoEditTriggers.
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    QFont font = item->font();
    font.setPixelSize(pixelSize);
    item->setFont(font);
    return item;
}

}  // namespace

HistoryPage::HistoryPage(Sources sources, QWidget* parent)
    : QWidget(parent), sources_(std::move(sources)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);

    // When the store is unavailable, a note heads the page, using offNote if the caller gave one
    // and a default text otherwise; the table is still built below it.
    if (!sources_.history.available()) {
        offLine_ =
            storageOffLine(sources_.offNote.isEmpty()
                               ? QCoreApplication::translate(
                                     "HistoryPage", "История выключена: файл истории не открылся.")
                               : sources_.offNote,
                           this);
        column->addWidget(offLine_);
    }

    table_ = new QTableWidget(0, 3, this);
    table_->setHorizontalHeaderLabels({QCoreApplication::translate("HistoryPage", "Когда"),
                                       QCoreApplication::translate("HistoryPage", "Длительность"),
                                       QCoreApplication::translate("HistoryPage", "Текст")});
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setAlternatingRowColors(true);
    table_->setShowGrid(false);
    table_->setWordWrap(false);
    table_->setTextElideMode(Qt::ElideRight);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setDefaultSectionSize(26);
    QHeaderView* header = table_->horizontalHeader();
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setHighlightSections(false);
    // The when and duration columns start at 170 and 110 pixels and can be dragged, while the text
    // column stretches over the rest.
    header->setSectionResizeMode(whenColumn, QHeaderView::Interactive);
    header->setSectionResizeMode(durationColumn, QHeaderView::Interactive);
    header->setSectionResizeMode(textColumn, QHeaderView::Stretch);
    table_->setColumnWidth(whenColumn, 170);
    table_->setColumnWidth(durationColumn, 110);
    column->addWidget(table_, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    // "&&": a single "&" would mark a shortcut letter.
    open_ = new QPushButton(QCoreApplication::translate("HistoryPage", "Открыть в Edit && Learn"),
                            this);
    delete_ = new QPushButton(QCoreApplication::translate("HistoryPage", "Удалить"), this);
    refresh_ = new QPushButton(QCoreApplication::translate("HistoryPage", "Обновить"), this);
    for (QPushButton* b : {open_, delete_, refresh_}) {
        b->setMinimumWidth(b->sizeHint().width() + 16);
    }
    buttons->addWidget(open_);
    buttons->addWidget(delete_);
    buttons->addStretch(1);
    buttons->addWidget(refresh_);
    column->addLayout(buttons);

    connect(open_, &QPushButton::clicked, this, &HistoryPage::openSelected);
    connect(delete_, &QPushButton::clicked, this, &HistoryPage::deleteSelected);
    connect(refresh_, &QPushButton::clicked, this, &HistoryPage::reload);
    connect(table_, &QTableWidget::itemSelectionChanged, this, &HistoryPage::updateButtons);
    connect(table_, &QTableWidget::cellDoubleClicked, this, &HistoryPage::openSelected);
    // No row is selected yet, so open and delete start disabled.
    updateButtons();
}

void HistoryPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    reload();
}

void HistoryPage::reload() {
    // Each load gets a number, and only the latest one's result is shown: if loads 1 and 2 start
    // in turn and load 1 finishes last, generation_ is 2, so the records from load 1 are dropped.
    const int generation = ++generation_;
    HistoryStore* history = &sources_.history;
    runInBackground(
        this, [history] { return history->recent(HistoryStore::maxEntries); },
        [this, generation](std::vector<TranscriptionRecord> records) {
            if (generation == generation_) {
                display(std::move(records));
            }
        });
}

// The earlier selection is read before records_ is replaced, because selectedRecord looks up rows
// in records_.
void HistoryPage::display(std::vector<TranscriptionRecord> records) {
    // The selection follows the record, not the row, across a reload.
    const std::optional<TranscriptionRecord> selected = selectedRecord();
    records_ = std::move(records);
    table_->setRowCount(static_cast<int>(records_.size()));
    int reselect = -1;
    for (std::size_t i = 0; i < records_.size(); ++i) {
        const TranscriptionRecord& r = records_[i];
        const int row = static_cast<int>(i);
        table_->setItem(row, whenColumn, cell(HistoryFormat::when(r.createdAt), 12));
        table_->setItem(row, durationColumn, cell(HistoryFormat::duration(r.durationSeconds), 12));
        QTableWidgetItem* text = cell(QString::fromStdString(preview(r)), 13);
        // The tooltip carries the full text: finalText, or appliedText when finalText is empty.
        text->setToolTip(QString::fromStdString(r.finalText.empty() ? r.appliedText : r.finalText));
        table_->setItem(row, textColumn, text);
        // A record whose id tests false never matches, so it is not reselected.
        if (selected && r.id && selected->id == r.id) {
            reselect = row;
        }
    }
    // The selection is cleared first, so that no row stays selected when the selected record is no
    // longer in the list.
    table_->clearSelection();
    if (reselect >= 0) {
        table_->selectRow(reselect);
    }
    updateButtons();
    // reloaded is emitted only after the rows and the buttons are up to date.
    emit reloaded();
}

std::optional<TranscriptionRecord> HistoryPage::selectedRecord() const {
    const QList<QTableWidgetSelectionRange> ranges = table_->selectedRanges();
    if (ranges.isEmpty()) {
        return std::nullopt;
    }
    // The table selects single rows, so the first range's top row is the selected row; a row past
    // the end of records_ gives no record.
    const auto row = static_cast<std::size_t>(ranges.front().topRow());
    if (row >= records_.size()) {
        return std::nullopt;
    }
    return records_[row];
}

void HistoryPage::updateButtons() {
    const bool any = selectedRecord().has_value();
    open_->setEnabled(any);
    delete_->setEnabled(any);
}

void HistoryPage::openSelected() {
    if (const auto record = selectedRecord(); record && sources_.openRecord) {
        sources_.openRecord(*record);
    }
}

void HistoryPage::deleteSelected() {
    const auto record = selectedRecord();
    if (!record) {
        return;
    }
    HistoryStore* history = &sources_.history;
    // Delete is disabled while the removal runs; the reload that follows sets it again from the
    // selection.
    delete_->setEnabled(false);
    // The record is copied into the background task, so the task does not depend on records_
    // staying the same.
    runInBackground(
        this, [history, record = *record] { return history->remove(record); },
        [this](DbResult<void> removed) {
            if (!removed) {
                DebugLog::log("History: delete failed: " + removed.error().message);
                showErrorBox(
                    this, QCoreApplication::translate("HistoryPage", "Не удалось удалить запись"),
                    QString::fromStdString(removed.error().message));
            }
            // The list reloads whether or not the removal succeeded; a failure is first logged and
            // shown in an error box.
            reload();
        });
}
