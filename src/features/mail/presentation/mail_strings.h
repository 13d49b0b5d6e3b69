/*
 * Gives the mail pages a single type to ask for their texts, so that they need not know the names
 * of the catalog's getters. A caller makes an object from a catalog or from a widget, calls the
 * getters while building its view, and can then let the object go. All methods are const and share
 * just one piece of state, the reference to the catalog, which has to outlive the object.
 */
#pragma once

#include <QString>
#include <QtGlobal>

#include <string>

// A declaration is enough, as the class only takes a pointer to the widget. Files that include
// this header don't pull in the widget header through it.
class QWidget;

namespace qv {

// Only a reference is bound here, so the full type isn't needed. The calls into the catalog are in
// the source file, which includes the generated header; this keeps that header out of the
// includers.
class AppLocalizations;

// Every text of the mail pages, read from the message catalog of the active language. Holds nothing else; make
// one where needed.
class MailStrings {
public:
    // Stores the reference without copying the catalog or taking ownership. Don't pass a
    // temporary: it would be destroyed at the end of the statement that makes the object, and
    // later calls would read a dead catalog.
    explicit MailStrings(const AppLocalizations& l10n) : l10n_(l10n) {}
    // Over the catalog of the widget's place in the window.
    static MailStrings of(const QWidget* widget);

    // Each call returns a QString of its own. A text already placed in a widget therefore doesn't
    // change with the language and has to be fetched and set again.
    QString accountMapping() const;
    QString accountMappingEmpty() const;
    QString accountMappingMissing() const;
    QString accountMappingHint() const;
    QString accountMappingKeyword() const;
    QString actionMapping() const;
    QString actionMappingEmpty() const;
    QString actionMappingHintText() const;
    QString active() const;
    QString activityType() const;
    QString addAccountMapping() const;
    QString addActionMapping() const;
    QString addValue() const;
    QString advancedJson() const;
    QString applyJson() const;
    QString applyMailbox() const;
    QString applyMailboxBody() const;
    QString basicInfo() const;
    QString copied() const;
    QString currentModelLabel() const;
    QString defaultCurrency() const;
    QString defaultModelName() const;
    QString deleteModelTitle() const;
    QString disabled() const;
    QString editModelTitle() const;
    QString emptyModelsBody() const;
    QString emptyModelsTitle() const;
    QString enable() const;
    QString excludeLabels() const;
    QString fieldMapping() const;
    QString fieldMappingHintText() const;
    QString filterAll() const;
    QString forwardGuide() const;
    QString forwardGuideGmail() const;
    QString forwardGuideICloud() const;
    QString forwardGuideOutlook() const;
    QString forwardHint() const;
    QString grace() const;
    QString invalidJson() const;
    QString invalidPattern() const;
    QString labels() const;
    QString mailActionText() const;
    QString mailDetailTitle() const;
    QString mailLimits() const;
    QString mailLimitsDaily() const;
    QString mailLimitsPerMail() const;
    QString mailLimitsTooLargeNote() const;
    QString manualContent() const;
    QString manualInputHint() const;
    QString manualInputTitle() const;
    QString manualParseTitle() const;
    QString manualPreviewTitle() const;
    QString markRead() const;
    QString markReadDone() const;
    QString matchKeywords() const;
    QString matchKeywordsHint() const;
    QString missingRawMessage() const;
    QString modelName() const;
    QString modelNameRequired() const;
    QString modelsIntro() const;
    QString modelsTitle() const;
    QString myModels() const;
    QString newAsset() const;
    QString newModel() const;
    QString newModelTitle() const;
    QString noBodyShort() const;
    QString noKeywords() const;
    QString noMail() const;
    QString noMailHint() const;
    QString noMore() const;
    QString noSubject() const;
    QString none() const;
    QString notFoundBody() const;
    QString ocrProcessing() const;
    QString ocrUnsupported() const;
    QString parseContent() const;
    QString parseContentRequired() const;
    QString pasteClipboard() const;
    QString patterns() const;
    QString pause() const;
    QString pending() const;
    QString pleaseAddAccount() const;
    QString posted() const;
    QString recognizeImage() const;
    QString replace() const;
    QString resetInput() const;
    QString rotate() const;
    QString rotateBody() const;
    QString rotateTitle() const;
    QString saveAndRead() const;
    QString selectAccountError() const;
    QString selectAssetError() const;
    QString senders() const;
    QString standardAction() const;
    QString subtitle() const;
    QString systemMailbox() const;
    QString systemModels() const;
    QString title() const;
    QString tooLargeShort() const;
    QString tradeTime() const;

    QString cancel() const;
    QString refresh() const;
    QString modelsTooltip() const;
    QString deleteAction() const;
    QString save() const;
    QString retry() const;
    QString markReadTooltip() const;
    QString draft() const;
    QString status() const;
    QString tax() const;
    QString notes() const;
    QString amount() const;
    QString fee() const;
    QString asset() const;
    QString copy() const;
    QString edit() const;
    QString copyModel() const;

    QString selected(qint64 count) const;
    QString markedRead(qint64 count) const;
    QString trimmedRead(qint64 count) const;
    QString readCount(qint64 count) const;
    QString unreadCount(qint64 count) const;
    QString deleteModelBody(const QString& modelName) const;
    QString saveReadFailed(const QString& error) const;
    QString detectedSymbol(const QString& symbol) const;
    QString autoCreateAsset(const QString& symbol, const QString& currency) const;
    // Text, not a byte count: the caller formats the size, as it also does for tooLargeMessage.
    QString mailLimitsStorage(const QString& size) const;
    QString mailLimitsUnread(qint64 count) const;
    QString mailLimitsRead(qint64 count) const;
    QString keywords(const QString& keywords) const;
    QString tooLargeMessage(const QString& size) const;
    // The position comes before the total. Both have the same type, so the compiler won't notice a
    // swap, which would turn "2 of 5" into "5 of 2".
    QString candidate(qint64 position, qint64 count) const;
    QString accountNote(const QString& account) const;
    QString orderNote(const QString& orderId) const;

    // The label of a canonical field key; any other key is returned as it is.
    QString fieldLabel(const std::string& key) const;
    // The shown name of a model: the catalog name of a system model, else its stored name.
    QString systemModelName(const std::string& id, const std::string& storedName) const;

private:
    // As a reference it can't be pointed at another catalog later, and it rules out assignment
    // between objects, though copying one still works. To change the language, make a new object.
    const AppLocalizations& l10n_;
};

}  // namespace qv
