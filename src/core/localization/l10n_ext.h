#pragma once

class QString;
class QWidget;

namespace qv {

class AppLocalizations;
class Failure;

// The message catalog of the widget's place in the window (AppLocalizations::of).
const AppLocalizations& l10nOf(const QWidget* context);

// The catalog of the widget's place; for a widget under no localizations scope yet, the catalog of
// the application's window, and the English one when there is no window (a kit view shown outside
// the root view still has words).
const AppLocalizations& l10nOrEnglish(const QWidget* context);

// The text the user sees for a failure: one fixed message per kind; the failure's own message
// (often from a server) is never shown.
QString localizedMessage(const Failure& failure, const AppLocalizations& l10n);

}  // namespace qv
