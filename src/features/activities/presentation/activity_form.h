/*
 * Declares the widget in which one activity is entered or changed. One ActivityFormState carries
 * the values between the fields and a save, and state() exposes it read-only; together with the
 * flags it decides which rows apply. Writes are asynchronous: a future reports their end, and the
 * saving flag marks the time in between. The accounts come in through the constructor, while
 * assets and flags can be replaced later through their setters.
 */
#pragma once

#include "core/database/tables/account_records.h"
#include "core/database/tables/asset_records.h"
#include "features/activities/presentation/activity_form_model.h"
#include "features/activities/presentation/activity_form_page.h"

#include <QWidget>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Declared ahead so that the header need not pull in Qt's future classes; a source file that
// instantiates closeWhenWritten needs the full type.
template <typename T>
class QFuture;
class QLabel;
class QPushButton;
class QToolButton;

namespace qv {

class AssetSearchBackend;
class BusyButton;
class DateTile;
class FormTextField;
class LabelledDropdown;
class ListRow;
class ProviderContainer;
class SwitchRow;
struct ActivityWriteProgress;

// The form of one activity: its fields follow the type and the two experimental switches.
class ActivityForm : public QWidget {
public:
    ActivityForm(ProviderContainer& container, std::vector<AccountRecord> accounts, std::optional<ActivityRecord> edited,
                 ActivityFormFlags flags, std::function<void(ActivityFormResult)> onClose,
                 std::shared_ptr<AssetSearchBackend> searchBackend, QWidget* parent);
    ~ActivityForm() override;

    void setAssets(std::vector<AssetRecord> assets);
    void setFlags(ActivityFormFlags flags);
    bool isEditing() const { return state_.isEditing(); }
    // Returns a reference into the form, so it follows later edits and dies with the widget.
    const ActivityFormState& state() const { return state_; }
    // May be empty, and calling an empty std::function throws, so test it before the call.
    std::function<void(bool)> savingChanged;

    void save();
    void remove();
    void editCharges();
    void createCounterpart();
    void selectPair();

private:
    QWidget* labelled(LabelledDropdown* drop, const QString& hint);
    FormTextField* number(const QString& label, const char* name);
    void readTexts();
    void recalculate();
    void wire();
    void fillAssets();
    // Shows the rows of the type and the switches, and the values of the state.
    void refresh();
    void showPair();
    void showCandidates(const std::vector<ActivityRecord>& candidates);
    void loadPairOther();
    void createAsset();
    void setSaving(bool saving);
    // Closes the form with `result` once the write ends well; a failure stays on the form.
    template <class T>
    void closeWhenWritten(QFuture<T> done, ActivityFormResult result);
    void failed(const std::exception_ptr& error);

    // Held by reference: the container must outlive the form.
    ProviderContainer& container_;
    std::vector<AccountRecord> accounts_;
    std::vector<AssetRecord> assets_;
    ActivityFormFlags flags_;
    std::function<void(ActivityFormResult)> onClose_;
    // Shared ownership also lets the type stay incomplete here, since a shared_ptr takes its
    // deleter when it is created.
    std::shared_ptr<AssetSearchBackend> searchBackend_;
    ActivityFormState state_;
    // Kept across attempts: a retry updates what an earlier attempt wrote.
    std::shared_ptr<ActivityWriteProgress> progress_;
    bool saving_ = false;
    // The pointers from here down have no initialiser and must be assigned before anything reads
    // them.
    LabelledDropdown* account_;
    LabelledDropdown* type_;
    QWidget* subtypeBox_;
    LabelledDropdown* subtype_;
    LabelledDropdown* status_;
    QWidget* overrideBox_;
    LabelledDropdown* override_;
    DateTile* date_;
    ListRow* settlement_;
    QToolButton* settlementClear_;
    QWidget* assetBox_;
    LabelledDropdown* asset_;
    QLabel* assetError_;
    QPushButton* newAsset_;
    FormTextField* quantity_;
    FormTextField* price_;
    QWidget* quantityRow_;
    LabelledDropdown* splitMode_;
    FormTextField* splitFactor_;
    QWidget* splitRow_;
    FormTextField* fee_;
    FormTextField* amount_;
    QWidget* feeRow_;
    FormTextField* tax_;
    ListRow* charges_;
    SwitchRow* external_;
    ListRow* pair_;
    FormTextField* notes_;
    BusyButton* save_;
};

}  // namespace qv
