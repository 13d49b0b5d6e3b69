#pragma once

#include "platform/router/back_handler.h"
#include "platform/state/consumer_widget.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QStackedWidget;
class QVBoxLayout;
class QWidget;

namespace qv {

class AppPage;
class MailModelEditorPage;
struct MailModel;

// The user's own parsing models and the built-in ones; own models are edited here, system models only copied.
class MailModelListPage : public ConsumerWidget, public BackHandler {
    Q_OBJECT
public:
    explicit MailModelListPage(QWidget* parent = nullptr);
    ~MailModelListPage() override;

    AppPage* appPage() const { return appPage_; }
    bool isLoading() const { return loading_; }
    const std::vector<MailModel>& userModels() const;
    // The open editor, or nullptr while the list is shown.
    MailModelEditorPage* editor() const { return editor_; }

    void reload();
    void copyModel(const MailModel& model);
    void deleteModel(const MailModel& model);
    void openEditor(const std::optional<MailModel>& model);
    // Back with the editor open leaves the editor (nothing stored); with the list shown the page may go.
    bool handleBack() override;

protected:
    void build() override;

private:
    void render();
    void closeEditor();

    struct State;
    std::unique_ptr<State> state_;
    bool loading_ = true;
    bool started_ = false;
    QStackedWidget* stack_ = nullptr;
    AppPage* appPage_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    MailModelEditorPage* editor_ = nullptr;
};

}  // namespace qv
