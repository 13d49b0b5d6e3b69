/*
 * Turns import enums, issue records and stored run statuses into text from the message catalog
 * passed in. The functions keep no state, so a call depends on its arguments alone. Building an
 * issue message starts with the field label function, which puts the column's translated name into
 * the sentence. The enum switches have no default branch and end in an empty string for a value
 * outside their cases, while an unknown run status reads as failed.
 */
#include "features/import/presentation/import_labels.h"

#include "l10n/generated/app_localizations.h"
#include "l10n/message_args.h"

namespace qv {

// The switch has no default, so a compiler that warns about unhandled enumerators can point here
// when a field is added. Some cases use the common or activity texts instead of import ones, so
// rewording such a text in the catalog changes this label too.
QString importFieldLabel(const AppLocalizations& l, ActivityField field) {
    using F = ActivityField;
    switch (field) {
        case F::date:
            return l.commonDate();
        case F::type:
            return l.importFieldLabelType();
        case F::status:
            return l.activityStatus();
        case F::subtype:
            return l.importFieldLabelSubtype();
        case F::symbol:
            return l.importFieldSymbol();
        case F::name:
            return l.commonName();
        case F::quantity:
            return l.importFieldLabelQuantity();
        case F::unitPrice:
            return l.importFieldLabelUnitPrice();
        case F::amount:
            return l.importFieldLabelAmount();
        case F::fee:
            return l.importFieldLabelFee();
        case F::tax:
            return l.importFieldLabelTax();
        case F::splitRatio:
            return l.importFieldSplitRatio();
        case F::currency:
            return l.importFieldLabelCurrency();
        case F::exchangeMic:
            return l.importFieldExchange();
        case F::instrumentType:
            return l.importFieldLabelInstrumentType();
        case F::notes:
            return l.commonNotes();
        case F::providerSymbol:
            return l.importFieldProviderSymbol();
        case F::charges:
            return l.importFieldCharges();
        case F::account:
            return l.importFieldLabelAccount();
        case F::sourceGroupId:
            return l.activityPair();
        case F::activityTypeOverride:
            return l.activityOverride();
        case F::fxRate:
            return l.activityFxRate();
        case F::settlementDate:
            return l.activitySettlementDate();
        case F::time:
            return l.activityTime();
    }
    // Reached when the value matches no case, for example an integer cast to the enum; the caller
    // then gets an empty label.
    return {};
}

QString importIssueMessage(const AppLocalizations& l, const ImportIssue& issue) {
    using C = ImportIssueCode;
    // Worked out before the switch, although several codes take no field. The fallback matters for
    // missingField, the invalid value codes and noMapping, whose sentences have a place for a
    // name.
    const QString field = importFieldLabel(l, issue.field.value_or(ActivityField::notes));
    // A named copy keeps the characters alive for the views made below. Without a value it is
    // empty, and the sentence simply ends after its fixed part, as in "Unknown type: ".
    const std::string value = issue.value.value_or("");
    switch (issue.code) {
        case C::missingField:
            return l.importErrorMissingField(field);
        // Three codes share one sentence, since the field name and the raw value already tell them
        // apart: settlementDate with "2024-02-30" gives "Invalid Settlement date: 2024-02-30" in
        // English.
        case C::invalidDate:
        case C::invalidNumber:
        case C::invalidText:
            return l.importErrorInvalidValue(field, std::string_view(value));
        case C::invalidType:
            return l.importErrorInvalidType(std::string_view(value));
        case C::invalidCurrency:
            return l.importErrorInvalidCurrency(std::string_view(value));
        case C::currencyMismatch:
            // Both value_or() calls make temporary strings, which live until the end of this
            // return statement, so the views stay valid during the catalog call. A view stored in
            // a variable first would dangle.
            return l.importErrorCurrencyMismatch(std::string_view(issue.csvCurrency.value_or("")),
                                                 std::string_view(issue.accountCurrency.value_or("")));
        case C::assetRequired:
            return l.importErrorAssetRequired();
        case C::quantityRequired:
            return l.importErrorQuantityRequired();
        case C::priceRequired:
            return l.importErrorPriceRequired();
        case C::amountRequired:
            return l.importErrorAmountRequired();
        case C::invalidSplitRatio:
            return l.importErrorSplitRatio();
        case C::oversell:
            return l.importErrorOversell();
        case C::duplicate:
            return l.importErrorDuplicate();
        case C::emptyFile:
            return l.importEmptyFile();
        case C::noRows:
            return l.importNoRows();
        case C::malformedCsv:
            return l.importMalformed();
        case C::fileTooLarge:
            return l.importFileTooLarge();
        case C::tooManyRows:
            // An issue without maxRows would show a limit of 0, so whoever raises this code has to
            // set it.
            return l.importTooManyRows(issue.maxRows.value_or(0));
        case C::unsupportedEncoding:
            return l.importUnsupportedEncoding();
        case C::noMapping:
            return l.importNoMapping(field);
        case C::unknownAccount:
            return l.importSelectAccountFirst();
        case C::unknown:
            return l.commonUnexpectedError();
    }
    return {};
}

// The comparison is exact and case-sensitive. The stored word "failed" has no test of its own but
// arrives through the last return, together with an empty status or one such as "Running".
QString importRunStatusLabel(const AppLocalizations& l, std::string_view status) {
    if (status == "running") return l.importRunStatusRunning();
    if (status == "completed") return l.importRunStatusCompleted();
    return l.importRunStatusFailed();
}

// The text describes the pattern to the user and parses nothing. In English auto_ gives "Auto
// detect" and compact gives "yyyyMMdd".
QString importDateFormatLabel(const AppLocalizations& l, CsvDateFormat format) {
    switch (format) {
        case CsvDateFormat::auto_:
            return l.importDateFormatAuto();
        case CsvDateFormat::iso8601:
            return l.importDateFormatIso();
        case CsvDateFormat::yearMonthDay:
            return l.importDateFormatYmd();
        case CsvDateFormat::yearMonthDayTime:
            return l.importDateFormatYmdTime();
        case CsvDateFormat::monthDayYear:
            return l.importDateFormatMdy();
        case CsvDateFormat::dayMonthYear:
            return l.importDateFormatDmy();
        case CsvDateFormat::yearSlashMonthDay:
            return l.importDateFormatYmdSlash();
        case CsvDateFormat::compact:
            return l.importDateFormatCompact();
    }
    return {};
}

}  // namespace qv
