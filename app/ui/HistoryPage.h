#pragma once

// The page "История" of the main window: the newest dictations (at most 200), newest first,
// one selectable at a time, with "Открыть в Edit & Learn", "Удалить" and "Обновить". The list
// is read on a pool thread when the page is shown, on "Обновить" and after a deletion; a
// deletion also runs there, and one that fails is shown to the user. Main thread.

#include "history/HistoryStore.h"
#include "history/TranscriptionRecord.h"

#include <QLocale>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QTableWidget;

namespace HistoryFormat {
// "3.5с", "12.0с".
QString duration(double seconds);
// The locale's abbreviated date and short time: "14 дек. 2026 г., 00:25".
QString when(TranscriptionRecord::Clock::time_point at, const QLocale& locale = QLocale());
}  // namespace HistoryFormat

class HistoryPage : public QWidget {
    Q_OBJECT

public:
    struct Sources {
        HistoryStore& history;
        // Opens the record in the edit-and-learn window.
        std::function<void(const TranscriptionRecord&)> openRecord;
        // Why the history is off, shown over the list while the store is; empty: a plain
        // line saying so.
        QString offNote = {};
    };

    explicit HistoryPage(Sources sources, QWidget* parent = nullptr);

    // Reads the list again; reloaded() once it is shown.
    void reload();
    // The selected record, none while nothing is selected.
    std::optional<TranscriptionRecord> selectedRecord() const;
    void openSelected();
    void deleteSelected();

    const std::vector<TranscriptionRecord>& records() const { return records_; }
    QTableWidget* table() const { return table_; }
    QPushButton* openButton() const { return open_; }
    QPushButton* deleteButton() const { return delete_; }
    QPushButton* refreshButton() const { return refresh_; }
    // The line over the list while the history is off; null while it is on.
    QLabel* offLine() const { return offLine_; }

signals:
    void reloaded();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void display(std::vector<TranscriptionRecord> records);
    void updateButtons();

    Sources sources_;
    std::vector<TranscriptionRecord> records_;
    QTableWidget* table_;
    QPushButton* open_;
    QPushButton* delete_;
    QPushButton* refresh_;
    QLabel* offLine_ = nullptr;
    int generation_ = 0;  // of the latest read asked for; an older answer is dropped
};
