#pragma once

#include "features/mail/domain/mail_model.h"

#include <QFrame>
#include <QString>

#include <functional>
#include <string>
#include <utility>
#include <vector>

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace qv {

class AppDialog;
class ExpandableRow;
class FlowLayout;
struct AccountRecord;

// Texts as deletable chips, then a field that adds one more. It keeps no list of its own: it shows the
// list it is given and reports the list a change makes.
class MailStringListEditor : public QWidget {
    Q_OBJECT
public:
    using Changed = std::function<void(std::vector<std::string>)>;
    MailStringListEditor(const QString& title, Changed changed, QWidget* parent = nullptr);

    void setValues(const std::vector<std::string>& values);
    const std::vector<std::string>& values() const { return values_; }
    QLineEdit* input() const { return input_; }
    // The typed text, trimmed, unless it is empty or listed already; the field is cleared then.
    void addTyped();
    void remove(const std::string& value);

private:
    Changed changed_;
    std::vector<std::string> values_;
    QWidget* chips_ = nullptr;
    FlowLayout* chipLayout_ = nullptr;
    QLineEdit* input_ = nullptr;
};

// One field's rule as an outlined tile that expands to its labels, exclude labels and patterns.
class MailFieldRuleCard : public QFrame {
    Q_OBJECT
public:
    using Changed = std::function<void(const std::string& key, const MailFieldRule& rule)>;
    MailFieldRuleCard(const std::string& key, const MailFieldRule& rule, Changed changed, QWidget* parent = nullptr);

    const std::string& key() const { return key_; }
    void setRule(const MailFieldRule& rule);
    ExpandableRow* tile() const { return tile_; }
    MailStringListEditor* labels() const { return labels_; }
    MailStringListEditor* excludeLabels() const { return excludeLabels_; }
    MailStringListEditor* patterns() const { return patterns_; }

private:
    std::string key_;
    MailFieldRule rule_;
    Changed changed_;
    ExpandableRow* tile_ = nullptr;
    MailStringListEditor* labels_ = nullptr;
    MailStringListEditor* excludeLabels_ = nullptr;
    MailStringListEditor* patterns_ = nullptr;
};

// A card of the editor: a bold title with an optional button at its right, an optional muted hint, then
// the content (owned from now on).
QFrame* mailEditorSection(const QString& title, const QString& hint, QWidget* content, QWidget* action = nullptr);

// Asks for a keyword and one of the accounts (the first chosen at the start). `onAdd` gets the trimmed
// keyword and the account id; cancelling calls nothing.
using MailMappingAdded = std::function<void(const std::string& text, const std::string& value)>;
AppDialog* showAddAccountMappingDialog(QWidget* context, const std::vector<AccountRecord>& accounts,
                                       MailMappingAdded onAdd);
// Asks for a text of a mail and one of `actions` (the first chosen at the start).
AppDialog* showAddActionMappingDialog(QWidget* context, const std::vector<std::string>& actions,
                                      MailMappingAdded onAdd);

}  // namespace qv
