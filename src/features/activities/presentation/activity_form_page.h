#pragma once

#include "core/async/async_value.h"
#include "core/database/tables/account_records.h"
#include "core/database/tables/asset_records.h"
#include "platform/state/consumer_widget.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QStackedLayout;

namespace qv {

class AppPage;
class AssetSearchBackend;
class ActivityForm;
struct ActivityRecord;


// How the activity form closed; the opener shows its confirmation.
enum class ActivityFormResult { saved, deleted };

// The page on which the user records one activity by hand, or edits or deletes one (with an id).
// `onClose` gets the result after a save or delete; `onParse` opens the mail parser.
class ActivityFormPage : public ConsumerWidget {
    Q_OBJECT
public:
    ActivityFormPage(std::optional<std::string> id, std::function<void(ActivityFormResult)> onClose = {},
                     std::function<void()> onOpenAccounts = {}, QWidget* parent = nullptr);
    ~ActivityFormPage() override;

    void setOnClose(std::function<void(ActivityFormResult)> onClose) { onClose_ = std::move(onClose); }
    // Shows the app bar's "Parse" action of a new activity, which runs this.
    void setOnParse(std::function<void()> onParse) { onParse_ = std::move(onParse); }
    // The asset dialog's search goes here instead of the search service (tests).
    void setAssetSearchBackend(std::shared_ptr<AssetSearchBackend> backend);
    ActivityForm* form() const { return form_; }

protected:
    void build() override;

private:
    void loadActivity();
    // Shows what the last build and the read of the activity give.
    void present();
    void show(QWidget* body);

    std::optional<std::string> id_;
    std::function<void(ActivityFormResult)> onClose_;
    std::function<void()> onOpenAccounts_;
    std::function<void()> onParse_;
    std::shared_ptr<AssetSearchBackend> searchBackend_;
    std::unique_ptr<ActivityRecord> activity_;
    bool loading_ = false;
    bool loadStarted_ = false;
    bool advancedFields_ = false;
    bool extraTypes_ = false;
    std::vector<AssetRecord> assets_;
    AsyncValue<std::vector<AccountRecord>> accounts_;
    bool loadFailed_ = false;
    AppPage* page_;
    QWidget* body_;
    QStackedLayout* stack_;
    QPointer<QWidget> shown_;
    ActivityForm* form_ = nullptr;
};

}  // namespace qv
