#pragma once

#include "platform/router/back_handler.h"
#include "platform/state/consumer_widget.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QPlainTextEdit;
class QStackedWidget;

namespace qv {

class AppPage;
struct MailActivityValues;
struct MailDetail;
struct MailModel;
struct MailParseResult;
struct ParsedEmailContent;

// Turns one received mail, or pasted text, into an activity: preview above the parsed trade as an editable form.
class MailReviewPage : public ConsumerWidget, public BackHandler {
    Q_OBJECT
public:
    struct Navigation {
        // Closes the page; true after a save or a mark-read.
        std::function<void(bool changed)> close;
    };
    // Without a mail id the page parses pasted text.
    MailReviewPage(std::optional<std::string> mailId, Navigation navigation, QWidget* parent = nullptr);
    ~MailReviewPage() override;

    AppPage* appPage() const { return appPage_; }
    bool isManual() const { return !mailId_; }
    bool isLoading() const { return loading_; }
    bool isSaving() const { return saving_; }
    const MailParseResult* result() const;
    const MailDetail* detail() const;
    int tradeIndex() const { return tradeIndex_; }

    void load();
    void parseManual();
    void pasteManual();
    void recognizeManual();
    void resetManual();
    void markRead();
    void selectTrade(int index);
    void chooseModel(const std::string& modelId);
    // Back: in manual mode with a result shown it returns to the input and stays (true).
    bool handleBack() override;

protected:
    void build() override;

private:
    struct State;
    friend class MailActivityForm;
    void render();
    // The user's models (none when they cannot be read), then `then` while the page lives.
    void readUserModels(std::function<void(std::vector<MailModel>)> then);
    // Parses with every model and shows the first trade.
    void showParse(const MailDetail& detail, const std::optional<ParsedEmailContent>& content,
                   std::vector<MailModel> user);
    void save(const MailActivityValues& values);
    void finishSave(const std::string& activityId);

    std::optional<std::string> mailId_;
    Navigation navigation_;
    std::unique_ptr<State> state_;
    AppPage* appPage_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QPlainTextEdit* manualText_ = nullptr;
    QWidget* markReadAction_ = nullptr;
    QWidget* resetAction_ = nullptr;
    bool loading_ = false;
    bool saving_ = false;
    bool started_ = false;
    int tradeIndex_ = 0;
    int formGeneration_ = 0;
};

}  // namespace qv
