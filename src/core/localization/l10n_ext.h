#pragma once

class QString;
class QWidget;

namespace qv {

class AppLocalizations;
class Failure;

// The message catalog of the widget's place in the window (AppLocalizations::of).
const AppLocalizations& l10nOf(const QWidget* context);

// The catalog of the widget's place, or the English one when it sits under no localizations
// scope (a kit view shown outside the root view still has words).
const AppLocalizations& l10nOrEnglish(const QWidget* context);

// The text the user sees for a failure: one fixed message per kind; the failure's own message
// (often from a server) is never shown.
QString localizedMessage(const Failure& failure, const AppLocalizations& l10n);

}  // namespace qv
