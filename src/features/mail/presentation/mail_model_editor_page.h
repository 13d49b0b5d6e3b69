#pragma once

#include "platform/state/consumer_widget.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QKeyEvent;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace qv {

class AppDialog;
class AppPage;
class ExpandableRow;
class MailFieldRuleCard;
struct MailFieldRule;
struct MailModel;

// Creates or edits one own parsing model in sections (basic information, field, account and action
// mappings, raw JSON); nothing is stored before Save. Closes itself after a successful save, or on back or
// Escape without storing anything.
class MailModelEditorPage : public ConsumerWidget {
    Q_OBJECT
public:
    MailModelEditorPage(std::optional<MailModel> model, std::function<void()> onClose, QWidget* parent = nullptr);
    ~MailModelEditorPage() override;

    AppPage* appPage() const { return appPage_; }
    QLineEdit* nameField() const { return name_; }
    QLineEdit* keywordsField() const { return keywords_; }
    QLineEdit* sendersField() const { return senders_; }
    QComboBox* currencyBox() const { return currency_; }
    QPlainTextEdit* jsonField() const { return json_; }
    // The advanced JSON card; hidden without advanced fields.
    ExpandableRow* jsonTile() const { return jsonTile_; }
    bool isSaving() const { return saving_; }

    // What the experimental switches offer now.
    bool showsAdvancedFields() const { return advanced_; }
    bool offersExtraTradeSides() const { return extraSides_; }
    // The field keys whose rules are shown, in order, and the card of one (nullptr when not shown).
    std::vector<std::string> shownFieldKeys() const;
    MailFieldRuleCard* fieldCard(const std::string& key) const;
    // The standard actions a mapping may name.
    std::vector<std::string> offeredActions() const;
    // The mail texts whose action mappings are shown, in map order.
    std::vector<std::string> shownActionTexts() const;

    void setField(const std::string& key, const MailFieldRule& rule);
    // Opens the dialog (nullptr and an error message without accounts).
    AppDialog* addAccountMapping();
    AppDialog* addActionMapping();
    void removeAccountMapping(const std::string& keyword);
    void setMappedAction(const std::string& text, const std::string& action);
    void removeActionMapping(const std::string& text);

    // The model the form describes.
    MailModel buildModel() const;
    void syncJson();
    void applyJson();
    void save();
    void close();

    // Entries of a keyword or sender field: split at commas (ASCII and full-width) and white space.
    static std::vector<std::string> splitEntries(const QString& text);
    static const std::vector<std::string>& offeredCurrencies();

protected:
    void build() override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void setCurrency(const std::string& code);
    void renderFieldCards();
    void renderAccountRows();
    void renderActionRows();

    struct State;
    std::unique_ptr<State> state_;
    std::function<void()> onClose_;
    bool saving_ = false;
    bool closed_ = false;
    AppPage* appPage_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLineEdit* keywords_ = nullptr;
    QLineEdit* senders_ = nullptr;
    QComboBox* currency_ = nullptr;
    QPlainTextEdit* json_ = nullptr;
    QPushButton* saveButton_ = nullptr;
    QWidget* currencyRow_ = nullptr;
    QWidget* jsonSection_ = nullptr;
    ExpandableRow* jsonTile_ = nullptr;
    QVBoxLayout* fieldCards_ = nullptr;
    QVBoxLayout* accountRows_ = nullptr;
    QVBoxLayout* actionRows_ = nullptr;
    std::map<std::string, MailFieldRuleCard*> cards_;
    bool advanced_ = false;
    bool extraSides_ = false;
    bool flagsRead_ = false;
};

}  // namespace qv
