#pragma once

#include "platform/state/consumer_widget.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace qv {

class AppPage;
struct MailModel;

// Creates or edits one own parsing model; closes itself after a successful save or on back.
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
    bool isSaving() const { return saving_; }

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

private:
    void setCurrency(const std::string& code);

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
};

}  // namespace qv
