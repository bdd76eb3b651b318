#pragma once

// The page "Словарь" of the main window: every correction entry in a table with search,
// multiple selection and deletion, an add sheet, and export and import of the whole
// dictionary as a JSON file through file dialogs. Reads, writes and file work run on a pool
// thread; the table changes when they are done. A failed export, import or deletion is
// logged and shown to the user in a message box. Main thread.

#include "dictionary/CorrectionEntry.h"
#include "dictionary/CorrectionStore.h"

#include <QDialog>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

// The sheet "Новая правка словаря": what was recognised, what it should be, and an optional
// preceding word. "Добавить" needs both sides, trimmed, non-empty and different ignoring case.
class AddCorrectionSheet : public QDialog {
    Q_OBJECT

public:
    explicit AddCorrectionSheet(QWidget* parent = nullptr);

    // Whether "Добавить" may be pressed for these texts.
    static bool canAdd(const QString& wrong, const QString& right);

    QLineEdit* wrongField() const { return wrong_; }
    QLineEdit* rightField() const { return right_; }
    QLineEdit* contextField() const { return context_; }
    QPushButton* addButton() const { return add_; }
    QPushButton* cancelButton() const { return cancel_; }

signals:
    // Trimmed texts; the context is none when empty.
    void saved(const QString& wrong, const QString& right, const std::optional<QString>& context);

private:
    QLineEdit* wrong_;
    QLineEdit* right_;
    QLineEdit* context_;
    QPushButton* add_;
    QPushButton* cancel_;
};

class DictionaryPage : public QWidget {
    Q_OBJECT

public:
    using Id = std::int64_t;

    // `offNote`: why the dictionary is off, shown over the table while the store is; empty: a
    // plain line saying so.
    explicit DictionaryPage(CorrectionStore& store, QWidget* parent = nullptr,
                            const QString& offNote = {});

    // Reads the entries again; reloaded() once the table shows them.
    void reload();
    // The entries matching the search, in list order: `wrong` or lower-cased `right`
    // containing the lower-cased query.
    std::vector<CorrectionEntry> filtered() const;
    void setSearch(const QString& text);
    void selectAll();
    void clearSelection();
    // Deletes every selected entry, shown or not, then reloads.
    void deleteSelected();
    // Open the add sheet, the save dialog and the open dialog; the dialogs are children of
    // the page and act when accepted.
    void showAddSheet();
    void exportJSON();
    void importJSON();

    const std::vector<CorrectionEntry>& entries() const { return entries_; }
    const std::set<Id>& selection() const { return selection_; }
    QTableWidget* table() const { return table_; }
    QLineEdit* searchField() const { return search_; }
    QPushButton* deleteButton() const { return delete_; }
    QPushButton* clearSelectionButton() const { return deselect_; }
    QPushButton* selectAllButton() const { return selectAll_; }
    QLabel* totalLabel() const { return total_; }
    // The line over the table while the dictionary is off; null while it is on.
    QLabel* offLine() const { return offLine_; }

signals:
    void reloaded();
    // An export or import finished, with the failure's text, or empty.
    void exported(const QString& failure);
    void imported(const QString& failure);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void display(std::vector<CorrectionEntry> entries);
    void fillTable();
    void takeTableSelection();
    void updateControls();
    void exportTo(const QString& file);
    void importFrom(const QString& file);
    void addEntry(const QString& wrong, const QString& right,
                  const std::optional<QString>& context);
    // Runs a write on a pool thread; a failure is logged as `what` and shown under `text`.
    void write(std::function<std::optional<std::string>()> work, const std::string& what,
               const QString& text);

    CorrectionStore& store_;
    std::vector<CorrectionEntry> entries_;
    std::vector<CorrectionEntry> shown_;  // the table's rows
    std::set<Id> selection_;
    QString searchText_;
    bool filling_ = false;
    int generation_ = 0;

    QLineEdit* search_;
    QTableWidget* table_;
    QPushButton* delete_;
    QPushButton* deselect_;
    QPushButton* selectAll_;
    QLabel* total_;
    QLabel* offLine_ = nullptr;
};
