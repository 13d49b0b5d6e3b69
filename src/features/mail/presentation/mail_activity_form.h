/*
 * Declares the widget that shows a trade parsed from a mail as an activity to edit, and the struct
 * that carries the edited values to the page. The constructor takes the trade, the parser models,
 * the accounts and the assets. The widget keeps its own copies of the trade, the chosen model and
 * both record lists, and holds the edited choices beside the pointers to its input fields.
 */
#pragma once

#include "core/database/tables/account_records.h"
#include "core/database/tables/asset_records.h"
#include "core/domain/activity_type.h"
#include "core/money/decimal.h"
#include "core/time/date_time.h"
#include "features/mail/domain/mail_model.h"
#include "features/mail/domain/mail_parser_engine.h"

#include <QWidget>

#include <optional>
#include <string>
#include <vector>

class QLabel;

namespace qv {

class BusyButton;
class DateTile;
class FormTextField;
class LabelledDropdown;
class MailReviewPage;

// What the mail activity form hands to its page's save.
struct MailActivityValues {
    ParsedTrade trade;
    int tradeIndex = 0;
    // A plain string here, while the form's own accountId_ is optional: a form can stand without
    // an account, but these values have no separate state for that.
    std::string accountId;
    ActivityType type = ActivityType::buy;
    std::optional<std::string> assetId;
    DateTime date;
    std::string currency;
    // Each number is optional by itself, so a field without a number stays distinct from an
    // entered zero.
    std::optional<Decimal> quantity, price, amount, fee, tax;
    std::optional<std::string> status;
    std::string notes;
};

// The parsed trade as an editable activity. A new form is made for every trade, model or re-parse.
class MailActivityForm : public QWidget {
public:
    MailActivityForm(MailReviewPage* page, const ParsedTrade& trade, int tradeIndex, int tradeCount,
                     const std::vector<MailModel>& models, const MailModel& model,
                     const std::vector<AccountRecord>& accounts, const std::vector<AssetRecord>& assets,
                     bool extraSides, bool advanced);

    void setSaving(bool saving);

private:
    const AccountRecord* account() const;
    std::string formCurrency() const;
    void refreshAsset();
    void recalc();
    void createAsset();
    void submit();

    // A plain pointer that expresses no ownership; the page has to be alive whenever the form
    // calls it.
    MailReviewPage* page_;
    // Held by value, like the model, accounts and assets below, so the form does not depend on how
    // long the constructor's referenced arguments live.
    ParsedTrade trade_;
    int tradeIndex_;
    MailModel model_;
    std::vector<AccountRecord> accounts_;
    std::vector<AssetRecord> assets_;
    bool advanced_;
    std::vector<ActivityType> types_;
    ActivityType type_ = ActivityType::buy;
    DateTime date_;
    std::string status_;
    std::optional<std::string> accountId_;
    std::optional<std::string> assetId_;
    LabelledDropdown* accountField_ = nullptr;
    LabelledDropdown* typeField_ = nullptr;
    LabelledDropdown* assetField_ = nullptr;
    LabelledDropdown* statusField_ = nullptr;
    DateTile* dateTile_ = nullptr;
    QLabel* dateText_ = nullptr;
    QWidget* assetBox_ = nullptr;
    FormTextField* quantity_ = nullptr;
    FormTextField* price_ = nullptr;
    FormTextField* fee_ = nullptr;
    FormTextField* amount_ = nullptr;
    FormTextField* tax_ = nullptr;
    FormTextField* notes_ = nullptr;
    BusyButton* submit_ = nullptr;
};

}  // namespace qv
