#pragma once

// The views of the import page. Each draws what the page hands it and reports the user's actions to the
// page's handlers; none reads a provider or decides anything beyond what it shows.

#include "core/database/tables/account_records.h"
#include "core/database/tables/import_template_records.h"
#include "features/import/data/activity_import_service.h"
#include "features/import/domain/csv_import_config.h"
#include "features/import/presentation/import_bottom_bar.h"
#include "features/import/presentation/import_format_settings.h"
#include "features/import/presentation/import_page_model.h"
#include "features/import/presentation/import_preview_card.h"

#include <QFrame>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace qv {

class AppCard;
class BusyButton;
class DataTable;
class ExpandableRow;
class IconLabel;
class SwitchRow;
class TextTableModel;

// A numbered heading ("01", the title) over a card holding the content.
class ImportSection : public QWidget {
    Q_OBJECT
public:
    ImportSection(const QString& number, QWidget* content, QWidget* parent = nullptr);
    void setTitle(const QString& title);
    QString title() const;

private:
    QLabel* title_;
};

class ImportAccountSelector : public QWidget {
    Q_OBJECT
public:
    explicit ImportAccountSelector(QWidget* parent = nullptr);
    void display(const std::vector<AccountRecord>& accounts, const std::optional<std::string>& selectedId,
                 const QString& hint, const QString& error);
    QComboBox* combo() const { return combo_; }
    QString errorText() const;

    std::function<void(const std::string& id)> onChosen;

private:
    QComboBox* combo_;
    QLabel* hint_;
    QLabel* error_;
};

// The file zone: a click picks a file, a drag of files highlights it, a drop hands over their paths.
class ImportUploadZone : public QFrame {
    Q_OBJECT
public:
    explicit ImportUploadZone(QWidget* parent = nullptr);
    void display(const std::optional<std::string>& fileName, std::optional<int> rows, bool dragging);
    QString fileText() const;
    QString promptText() const;

    std::function<void()> onClick;
    std::function<void()> onDragEntered;
    std::function<void()> onDragLeft;
    std::function<void(const QStringList& paths)> onDropped;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void restyle();

    IconLabel* icon_;
    QLabel* prompt_;
    QLabel* caption_;
    QLabel* file_;
    bool dragging_ = false;
};

// The template drop-down, which remembers the template last chosen in it, and the save button.
class ImportTemplatePicker : public QWidget {
    Q_OBJECT
public:
    explicit ImportTemplatePicker(QWidget* parent = nullptr);
    void display(const std::vector<ImportTemplateRecord>& templates);
    QComboBox* combo() const { return combo_; }

    std::function<void(const ImportTemplateRecord&)> onApply;
    std::function<void()> onSave;

private:
    QComboBox* combo_;
    QToolButton* save_;
    std::vector<ImportTemplateRecord> templates_;
    std::optional<std::string> chosenId_;
};

class ImportMappingCard : public QWidget {
    Q_OBJECT
public:
    explicit ImportMappingCard(QWidget* parent = nullptr);
    void display(const std::vector<std::string>& headers, const ColumnMapping& mapping,
                 const std::set<ActivityField>& hidden);
    ExpandableRow* group() const { return group_; }
    // The drop-down of a field, or nullptr when the field is hidden.
    QComboBox* fieldBox(ActivityField field) const;

    std::function<void(ActivityField, std::optional<int>)> onChange;

private:
    ExpandableRow* group_;
    QGridLayout* grid_;
    std::vector<std::pair<ActivityField, QComboBox*>> boxes_;
    std::vector<std::string> headers_;
    std::set<ActivityField> hidden_;
    bool built_ = false;
};

class ImportIssueList : public QWidget {
    Q_OBJECT
public:
    static constexpr int kShown = 8;
    explicit ImportIssueList(QWidget* parent = nullptr);
    void display(const std::vector<ImportIssueEntry>& entries);
    QStringList lines() const;
    QPushButton* showAll() const { return showAll_; }

    std::function<void()> onShowAll;

private:
    QVBoxLayout* lines_;
    QPushButton* showAll_;
};

}  // namespace qv
