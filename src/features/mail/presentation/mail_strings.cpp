/*
 * Answers each text request of the mail pages by calling one getter of the message catalog that
 * the object refers to. The getters without parameters hand back the catalog's text unchanged, and
 * those with parameters pass their values on for the catalog to place in the sentence. Only the
 * two functions at the end make a choice: they compare a key or id that is known at run time with
 * fixed strings, pick the matching catalog getter, and otherwise fall back to text the caller
 * supplied. No text is cached, so each call asks the catalog again.
 */
#include "features/mail/presentation/mail_strings.h"

#include "l10n/generated/app_localizations.h"

namespace qv {

// Looks the catalog up from the widget and wraps it in a new object, which is returned by value.
// The object keeps a reference to that catalog and no link to the widget, so it must not be used
// after the catalog is gone, and a widget that later resolves to another catalog needs a new call.
MailStrings MailStrings::of(const QWidget* widget) { return MailStrings(AppLocalizations::of(widget)); }

// The catalog getter has the name of the method with "mail" put in front and the next letter in
// upper case: accountMapping reads mailAccountMapping. Keep to this when adding a text, since the
// pairing is written out by hand and a getter wired to the wrong message still compiles.
QString MailStrings::accountMapping() const { return l10n_.mailAccountMapping(); }
QString MailStrings::accountMappingEmpty() const { return l10n_.mailAccountMappingEmpty(); }
QString MailStrings::accountMappingMissing() const { return l10n_.mailAccountMappingMissing(); }
QString MailStrings::accountMappingHint() const { return l10n_.mailAccountMappingHint(); }
QString MailStrings::accountMappingKeyword() const { return l10n_.mailAccountMappingKeyword(); }
QString MailStrings::actionMapping() const { return l10n_.mailActionMapping(); }
QString MailStrings::actionMappingEmpty() const { return l10n_.mailActionMappingEmpty(); }
QString MailStrings::actionMappingHintText() const { return l10n_.mailActionMappingHintText(); }
QString MailStrings::active() const { return l10n_.mailActive(); }
QString MailStrings::activityType() const { return l10n_.mailActivityType(); }
QString MailStrings::addAccountMapping() const { return l10n_.mailAddAccountMapping(); }
QString MailStrings::addActionMapping() const { return l10n_.mailAddActionMapping(); }
QString MailStrings::addValue() const { return l10n_.mailAddValue(); }
QString MailStrings::advancedJson() const { return l10n_.mailAdvancedJson(); }
QString MailStrings::applyJson() const { return l10n_.mailApplyJson(); }
QString MailStrings::applyMailbox() const { return l10n_.mailApplyMailbox(); }
QString MailStrings::applyMailboxBody() const { return l10n_.mailApplyMailboxBody(); }
QString MailStrings::basicInfo() const { return l10n_.mailBasicInfo(); }
QString MailStrings::copied() const { return l10n_.mailCopied(); }
QString MailStrings::currentModelLabel() const { return l10n_.mailCurrentModelLabel(); }
QString MailStrings::defaultCurrency() const { return l10n_.mailDefaultCurrency(); }
QString MailStrings::defaultModelName() const { return l10n_.mailDefaultModelName(); }
QString MailStrings::deleteModelTitle() const { return l10n_.mailDeleteModelTitle(); }
QString MailStrings::disabled() const { return l10n_.mailDisabled(); }
QString MailStrings::editModelTitle() const { return l10n_.mailEditModelTitle(); }
QString MailStrings::emptyModelsBody() const { return l10n_.mailEmptyModelsBody(); }
QString MailStrings::emptyModelsTitle() const { return l10n_.mailEmptyModelsTitle(); }
QString MailStrings::enable() const { return l10n_.mailEnable(); }
QString MailStrings::excludeLabels() const { return l10n_.mailExcludeLabels(); }
QString MailStrings::fieldMapping() const { return l10n_.mailFieldMapping(); }
QString MailStrings::fieldMappingHintText() const { return l10n_.mailFieldMappingHintText(); }
QString MailStrings::filterAll() const { return l10n_.mailFilterAll(); }
QString MailStrings::forwardGuide() const { return l10n_.mailForwardGuide(); }
QString MailStrings::forwardGuideGmail() const { return l10n_.mailForwardGuideGmail(); }
QString MailStrings::forwardGuideICloud() const { return l10n_.mailForwardGuideICloud(); }
QString MailStrings::forwardGuideOutlook() const { return l10n_.mailForwardGuideOutlook(); }
QString MailStrings::forwardHint() const { return l10n_.mailForwardHint(); }
QString MailStrings::grace() const { return l10n_.mailGrace(); }
QString MailStrings::invalidJson() const { return l10n_.mailInvalidJson(); }
QString MailStrings::invalidPattern() const { return l10n_.mailInvalidPattern(); }
QString MailStrings::labels() const { return l10n_.mailLabels(); }
// The doubled "mail" in the catalog name is the same rule at work: the method name already starts
// with "mail" and the prefix is added to it. The detail title and the mailLimits texts follow
// suit, so mailLimits reads mailMailLimits.
QString MailStrings::mailActionText() const { return l10n_.mailMailActionText(); }
QString MailStrings::mailDetailTitle() const { return l10n_.mailMailDetailTitle(); }
QString MailStrings::mailLimits() const { return l10n_.mailMailLimits(); }
QString MailStrings::mailLimitsDaily() const { return l10n_.mailMailLimitsDaily(); }
QString MailStrings::mailLimitsPerMail() const { return l10n_.mailMailLimitsPerMail(); }
QString MailStrings::mailLimitsTooLargeNote() const { return l10n_.mailMailLimitsTooLargeNote(); }
QString MailStrings::manualContent() const { return l10n_.mailManualContent(); }
QString MailStrings::manualInputHint() const { return l10n_.mailManualInputHint(); }
QString MailStrings::manualInputTitle() const { return l10n_.mailManualInputTitle(); }
QString MailStrings::manualParseTitle() const { return l10n_.mailManualParseTitle(); }
QString MailStrings::manualPreviewTitle() const { return l10n_.mailManualPreviewTitle(); }
QString MailStrings::markRead() const { return l10n_.mailMarkRead(); }
QString MailStrings::markReadDone() const { return l10n_.mailMarkReadDone(); }
QString MailStrings::matchKeywords() const { return l10n_.mailMatchKeywords(); }
QString MailStrings::matchKeywordsHint() const { return l10n_.mailMatchKeywordsHint(); }
QString MailStrings::missingRawMessage() const { return l10n_.mailMissingRawMessage(); }
QString MailStrings::modelName() const { return l10n_.mailModelName(); }
QString MailStrings::modelNameRequired() const { return l10n_.mailModelNameRequired(); }
QString MailStrings::modelsIntro() const { return l10n_.mailModelsIntro(); }
QString MailStrings::modelsTitle() const { return l10n_.mailModelsTitle(); }
QString MailStrings::myModels() const { return l10n_.mailMyModels(); }
QString MailStrings::newAsset() const { return l10n_.mailNewAsset(); }
QString MailStrings::newModel() const { return l10n_.mailNewModel(); }
QString MailStrings::newModelTitle() const { return l10n_.mailNewModelTitle(); }
QString MailStrings::noBodyShort() const { return l10n_.mailNoBodyShort(); }
QString MailStrings::noKeywords() const { return l10n_.mailNoKeywords(); }
QString MailStrings::noMail() const { return l10n_.mailNoMail(); }
QString MailStrings::noMailHint() const { return l10n_.mailNoMailHint(); }
QString MailStrings::noMore() const { return l10n_.mailNoMore(); }
QString MailStrings::noSubject() const { return l10n_.mailNoSubject(); }
QString MailStrings::none() const { return l10n_.mailNone(); }
QString MailStrings::notFoundBody() const { return l10n_.mailNotFoundBody(); }
QString MailStrings::ocrProcessing() const { return l10n_.mailOcrProcessing(); }
QString MailStrings::ocrUnsupported() const { return l10n_.mailOcrUnsupported(); }
QString MailStrings::parseContent() const { return l10n_.mailParseContent(); }
QString MailStrings::parseContentRequired() const { return l10n_.mailParseContentRequired(); }
QString MailStrings::pasteClipboard() const { return l10n_.mailPasteClipboard(); }
QString MailStrings::patterns() const { return l10n_.mailPatterns(); }
QString MailStrings::pause() const { return l10n_.mailPause(); }
QString MailStrings::pending() const { return l10n_.mailPending(); }
QString MailStrings::pleaseAddAccount() const { return l10n_.mailPleaseAddAccount(); }
QString MailStrings::posted() const { return l10n_.mailPosted(); }
QString MailStrings::recognizeImage() const { return l10n_.mailRecognizeImage(); }
QString MailStrings::replace() const { return l10n_.mailReplace(); }
QString MailStrings::resetInput() const { return l10n_.mailResetInput(); }
QString MailStrings::rotate() const { return l10n_.mailRotate(); }
QString MailStrings::rotateBody() const { return l10n_.mailRotateBody(); }
QString MailStrings::rotateTitle() const { return l10n_.mailRotateTitle(); }
QString MailStrings::saveAndRead() const { return l10n_.mailSaveAndRead(); }
QString MailStrings::selectAccountError() const { return l10n_.mailSelectAccountError(); }
QString MailStrings::selectAssetError() const { return l10n_.mailSelectAssetError(); }
QString MailStrings::senders() const { return l10n_.mailSenders(); }
QString MailStrings::standardAction() const { return l10n_.mailStandardAction(); }
QString MailStrings::subtitle() const { return l10n_.mailSubtitle(); }
QString MailStrings::systemMailbox() const { return l10n_.mailSystemMailbox(); }
QString MailStrings::systemModels() const { return l10n_.mailSystemModels(); }
QString MailStrings::title() const { return l10n_.mailTitle(); }
QString MailStrings::tooLargeShort() const { return l10n_.mailTooLargeShort(); }
QString MailStrings::tradeTime() const { return l10n_.mailTradeTime(); }

QString MailStrings::cancel() const { return l10n_.mailCancel(); }
QString MailStrings::refresh() const { return l10n_.mailRefresh(); }
QString MailStrings::modelsTooltip() const { return l10n_.mailModelsTooltip(); }
// Breaks the naming rule, because "delete" is a C++ keyword and can't be a method name. The
// catalog message is mailDelete, so a search for "mailDeleteAction" finds nothing.
QString MailStrings::deleteAction() const { return l10n_.mailDelete(); }
QString MailStrings::save() const { return l10n_.mailSave(); }
QString MailStrings::retry() const { return l10n_.mailRetry(); }
QString MailStrings::markReadTooltip() const { return l10n_.mailMarkReadTooltip(); }
QString MailStrings::draft() const { return l10n_.mailDraft(); }
// This is a different message from the one fieldLabel("status") returns, which is mailFieldStatus.
// Tax, amount and fee are doubled in the same way, so a change of wording may have to be made in
// both messages.
QString MailStrings::status() const { return l10n_.mailStatus(); }
QString MailStrings::tax() const { return l10n_.mailTax(); }
QString MailStrings::notes() const { return l10n_.mailNotes(); }
QString MailStrings::amount() const { return l10n_.mailAmount(); }
QString MailStrings::fee() const { return l10n_.mailFee(); }
QString MailStrings::asset() const { return l10n_.mailAsset(); }
QString MailStrings::copy() const { return l10n_.mailCopy(); }
QString MailStrings::edit() const { return l10n_.mailEdit(); }
QString MailStrings::copyModel() const { return l10n_.mailCopyModel(); }

// The count goes to the catalog as a number, without formatting, range check or choice of plural
// here. Zero and negative counts therefore reach the catalog as they are.
QString MailStrings::selected(qint64 count) const { return l10n_.mailSelected(count); }
QString MailStrings::markedRead(qint64 count) const { return l10n_.mailMarkedRead(count); }
QString MailStrings::trimmedRead(qint64 count) const { return l10n_.mailTrimmedRead(count); }
QString MailStrings::readCount(qint64 count) const { return l10n_.mailReadCount(count); }
QString MailStrings::unreadCount(qint64 count) const { return l10n_.mailUnreadCount(count); }
// Pass the bare name. The English message adds the quotation marks itself, so My model becomes:
// Delete "My model"?
QString MailStrings::deleteModelBody(const QString& modelName) const { return l10n_.mailDeleteModelBody(modelName); }
// The error text ends up inside a full sentence, so it should be a short fragment: "timeout" gives
// "Activity saved, but marking the mail read failed: timeout" in English.
QString MailStrings::saveReadFailed(const QString& error) const { return l10n_.mailSaveReadFailed(error); }
QString MailStrings::detectedSymbol(const QString& symbol) const { return l10n_.mailDetectedSymbol(symbol); }
// Both arguments are strings, so swapping them compiles without complaint. The symbol comes first:
// "AAPL" and "USD" give "Create asset AAPL · USD automatically" in English.
QString MailStrings::autoCreateAsset(const QString& symbol, const QString& currency) const { return l10n_.mailAutoCreateAsset(symbol, currency); }
// The size arrives as finished text, unlike the counts in the next two methods. The caller has to
// choose the unit and the rounding before the call.
QString MailStrings::mailLimitsStorage(const QString& size) const { return l10n_.mailMailLimitsStorage(size); }
QString MailStrings::mailLimitsUnread(qint64 count) const { return l10n_.mailMailLimitsUnread(count); }
QString MailStrings::mailLimitsRead(qint64 count) const { return l10n_.mailMailLimitsRead(count); }
// Takes one string, so a caller with several keywords has to join them first and thereby chooses
// the separator. The parameter hides the method's own name inside the body, which does no harm as
// the method doesn't call itself.
QString MailStrings::keywords(const QString& keywords) const { return l10n_.mailKeywords(keywords); }
QString MailStrings::tooLargeMessage(const QString& size) const { return l10n_.mailTooLargeMessage(size); }
// The position is passed on without adding one, and 2 with 5 reads "2 of 5" in English. A caller
// that counts its candidates from zero must add one first, or the first candidate would be shown
// as 0.
QString MailStrings::candidate(qint64 position, qint64 count) const { return l10n_.mailCandidate(position, count); }
QString MailStrings::accountNote(const QString& account) const { return l10n_.mailAccountNote(account); }
QString MailStrings::orderNote(const QString& orderId) const { return l10n_.mailOrderNote(orderId); }

// Compares the whole key, with case, against each canonical key in turn: "orderId" finds its
// label, while "orderid" falls through to the last line. The keys don't overlap, so the order of
// the tests has no effect on the result. A key added to mailFieldKeys() needs a branch here as
// well, because without one the raw key would be shown to the user.
QString MailStrings::fieldLabel(const std::string& key) const {
    if (key == "action") return l10n_.mailFieldAction();
    if (key == "orderId") return l10n_.mailFieldOrderId();
    if (key == "symbol") return l10n_.mailFieldSymbol();
    if (key == "name") return l10n_.mailFieldName();
    if (key == "quantity") return l10n_.mailFieldQuantity();
    if (key == "price") return l10n_.mailFieldPrice();
    if (key == "amount") return l10n_.mailFieldAmount();
    if (key == "fee") return l10n_.mailFieldFee();
    if (key == "tax") return l10n_.mailFieldTax();
    if (key == "currency") return l10n_.mailFieldCurrency();
    if (key == "time") return l10n_.mailFieldTime();
    if (key == "account") return l10n_.mailFieldAccount();
    if (key == "status") return l10n_.mailFieldStatus();
    // Reached by custom keys, which have no message: "custom_key" is shown as "custom_key" in any
    // language. The bytes are read as UTF-8, and an empty key gives an empty label.
    return QString::fromStdString(key);
}

// The id alone decides. For an id listed here the stored name is ignored, even when it is empty or
// in another language: "system_hsbc" stored as "系统 · 汇丰" is shown as "System · HSBC" with the
// English catalog. This lets the shown name follow the language while the stored one stays as it
// is.
QString MailStrings::systemModelName(const std::string& id, const std::string& storedName) const {
    if (id == "system_hsbc") return l10n_.mailSystemModelHsbc();
    if (id == "system_chief") return l10n_.mailSystemModelChief();
    // The ids are compared in full, so "system_generic_zh_tw" isn't caught here although it starts
    // with this id. With a prefix test the longer id would have to come first.
    if (id == "system_generic_zh") return l10n_.mailSystemModelGenericZh();
    if (id == "system_generic_zh_tw") return l10n_.mailSystemModelGenericZhTw();
    if (id == "system_generic_en") return l10n_.mailSystemModelGenericEn();
    // Taken for the user's own models and also for a system id that has no branch above. The name
    // is read as UTF-8 and not checked, so an empty stored name gives an empty label.
    return QString::fromStdString(storedName);
}

}  // namespace qv
