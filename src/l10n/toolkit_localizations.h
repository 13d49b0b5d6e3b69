#pragma once

#include <QString>

#include <memory>

#include "l10n/catalog_table.h"

class QWidget;

namespace qv::l10n {

class Locale;
template <class T>
class LocalizationsDelegate;

// The toolkit's own standard labels (dialog buttons, editing actions, date pickers) in the
// twelve languages; several catalog keys carry the same texts. Static text, no allocation.
class ToolkitLocalizations {
public:
    enum Label {
        Cancel,
        Close,
        Delete,
        Copy,
        Paste,
        SelectAll,
        Refresh,
        Today,
        Collapse,
        NextMonth,
        PreviousMonth,
        RadioUnselected,
        DateRange,
        LabelCount
    };

    QString label(Label which) const;
    QString cancelButtonLabel() const { return label(Cancel); }
    QString closeButtonLabel() const { return label(Close); }
    QString deleteButtonLabel() const { return label(Delete); }
    QString copyButtonLabel() const { return label(Copy); }
    QString pasteButtonLabel() const { return label(Paste); }
    QString selectAllButtonLabel() const { return label(SelectAll); }
    QString refreshLabel() const { return label(Refresh); }
    QString currentDateLabel() const { return label(Today); }
    QString collapseLabel() const { return label(Collapse); }
    QString nextMonthTooltip() const { return label(NextMonth); }
    QString previousMonthTooltip() const { return label(PreviousMonth); }
    QString radioButtonUnselectedLabel() const { return label(RadioUnselected); }
    QString unspecifiedDateRange() const { return label(DateRange); }

    // The labels of a supported locale; throws LocalizationError otherwise.
    static std::shared_ptr<const ToolkitLocalizations> forLocale(const Locale& locale);
    // The labels of the nearest scope; throws LocalizationsNotFound without one.
    static const ToolkitLocalizations& of(const QWidget* widget);
    static const LocalizationsDelegate<ToolkitLocalizations>& delegate();

private:
    explicit ToolkitLocalizations(int language) : language_(language) {}
    int language_;
};

}  // namespace qv::l10n
