/*
 * Turns a theme's colours into the text of one Qt style sheet and gives widgets the dynamic
 * properties that its selectors test. The setters write a property and then repolish the widget,
 * so that Qt matches it against the sheet again. Names in the lookup tables and in the selectors
 * must be spelled alike: a mismatch raises no error, the widget just keeps the look of the broader
 * rules. Inside the sheet, order counts: the more specific selector wins and, between equals, the
 * later one, and several rules rely on standing after others.
 */
#include "core/widgets/kit_style_sheet.h"

#include "core/text/enum_lookup.h"

#include <QAbstractButton>
#include <QLabel>
#include <QStyle>
#include <QWidget>

#include "core/widgets/kit_style.h"
#include "core/widgets/theme.h"

namespace qv {

namespace {

// The table is looked up by the enum's value, so its order has to follow TextStyle. The size is
// fixed at 9: a tenth name does not compile, but a missing one would leave a null pointer at the
// end.
const char* textStyleName(TextStyle style) {
    static constexpr std::array<const char*, 9> kNames{"headlineSmall", "titleLarge", "titleMedium",
                                                       "titleSmall",    "bodyLarge",  "bodyMedium",
                                                       "bodySmall",     "labelLarge", "labelMedium"};
    return lookupByEnum(kNames, style, "bodyMedium");
}

// The names are roles, not final colours: the sheet paints "tertiary" with tertiaryText and
// "error" with errorText.
const char* textColorName(TextColor color) {
    static constexpr std::array<const char*, 7> kNames{"onSurface", "onSurfaceVariant", "primary",         "tertiary",
                                                       "error",     "onErrorContainer", "onInverseSurface"};
    return lookupByEnum(kNames, color, "onSurface");
}

// The sheet matches "icon" on QToolButton and the other names on QPushButton, so a tool button
// marked "filled" would match no variant rule.
const char* variantName(ButtonVariant variant) {
    static constexpr std::array<const char*, 6> kNames{"filled", "tonal", "outlined", "text", "destructive", "icon"};
    return lookupByEnum(kNames, variant, "filled");
}

// State layers: a translucent coat of the content colour over the container, as on every
// modern control (8 % hover, 12 % pressed).
QColor layer(const QColor& container, const QColor& content, double amount) {
    // The content colour first takes the container's alpha, so the blend moves only red, green and
    // blue, and a translucent container stays as translucent as it was. With a container channel
    // of 0 and a content channel of 255, an amount of 0.08 gives about 20.
    return lerpColor(container, QColor(content.red(), content.green(), content.blue(), container.alpha()), amount);
}

}  // namespace

// Qt does not test property selectors again when a dynamic property changes, so the setters below
// end with this call. Unpolish comes first to drop the old match, polish then applies the sheet
// anew, and update asks for a repaint. The widget must not be null.
void repolish(QWidget* widget) {
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

void setKitRole(QWidget* widget, const char* role) {
    widget->setProperty("kitRole", QString::fromLatin1(role));
    // A direct subclass of QWidget does not paint a style sheet background by itself; without this
    // attribute a card of such a class would lose its fill.
    widget->setAttribute(Qt::WA_StyledBackground, true);
    repolish(widget);
}

// Sets size and weight only. Colour is a separate property, so this and setTextColor can be
// combined in either order.
void setTextStyle(QLabel* label, TextStyle style) {
    label->setProperty("textStyle", QString::fromLatin1(textStyleName(style)));
    repolish(label);
}

void setTextColor(QLabel* label, TextColor color) {
    label->setProperty("textColor", QString::fromLatin1(textColorName(color)));
    repolish(label);
}

void setButtonVariant(QAbstractButton* button, ButtonVariant variant) {
    button->setProperty("variant", QString::fromLatin1(variantName(variant)));
    // Qt style sheets have no cursor property, so the hand is set on the widget itself.
    button->setCursor(Qt::PointingHandCursor);
    repolish(button);
}

// Colours are written into the sheet as plain text, so a change of theme needs a new sheet built
// and installed by the caller; a sheet already returned does not follow the theme.
QString kitStyleSheet(const Theme& theme) {
    const ColorScheme& s = theme.colors;
    const bool dark = theme.brightness == Brightness::dark;
    auto css = [](const QColor& color) { return cssColor(color); };
    // Disabled colours are onSurface made faint, so they follow the theme without entries of their
    // own in the scheme.
    const QColor disabledFill = withOpacity(s.onSurface, 0.12);
    const QColor disabledText = withOpacity(s.onSurface, 0.38);
    // Mostly transparent, so a field takes on the tint of the page or card beneath it.
    const QColor inputFill = withOpacity(s.surfaceContainerHighest, 0.35);
    // Raised surfaces in the dark theme are lighter rather than shadowed.
    const QColor dialogSurface = dark ? s.primaryContainer : s.surface;

    QString out;
    // Appends one rule and a newline: "QLabel" with "background: transparent;" becomes QLabel {
    // background: transparent; }. It holds out by reference, so the order of the calls is the
    // order of the rules in the sheet.
    auto rule = [&out](const QString& selector, const QString& body) {
        out += selector;
        out += QStringLiteral(" { ");
        out += body;
        out += QStringLiteral(" }\n");
    };

    // Base: text colour only: sizes come from the root's font, so a widget's own setFont still counts.
    rule("QWidget", QString("color: %1;").arg(css(s.onSurface)));
    rule("QLabel", "background: transparent;");
    rule("*[kitRole=\"root\"], *[kitRole=\"page\"], *[kitRole=\"appBar\"]",
         QString("background-color: %1;").arg(css(theme.background)));
    // The property may be a bool, since Qt compares its string form, "true". Whoever changes it on
    // a visible bar must repolish the bar, or the line neither appears nor goes.
    rule("*[kitRole=\"appBar\"][scrolledUnder=\"true\"]",
         QString("border-bottom: 1px solid %1;").arg(css(s.outlineVariant)));
    // Scrolled content sits on the page: the area, its viewport and the scrolled widget draw nothing.
    rule("QScrollArea, QScrollArea > QWidget#qt_scrollarea_viewport, QScrollArea > QWidget > QWidget",
         "background: transparent; border: none;");
    rule("*[kitRole=\"card\"]", QString("background-color: %1; border-radius: 16px;").arg(css(s.surface)));
    rule("*[kitRole=\"errorContainerCard\"]",
         QString("background-color: %1; border-radius: 16px;").arg(css(s.errorContainer)));
    rule("*[kitRole=\"groupedSection\"], *[kitRole=\"listRowCard\"]",
         QString("background-color: %1; border-radius: 12px;").arg(css(s.surface)));
    // Only the colour is set here; the thickness has to come from the widget.
    rule("*[kitRole=\"divider\"]", QString("background-color: %1; border: none;").arg(css(s.outlineVariant)));

    // Type scale.
    rule("QLabel[textStyle=\"headlineSmall\"]", "font-size: 24px; font-weight: 400;");
    // Sizes in this block are fixed pixels, and a style sheet font beats setFont, so a label with
    // a textStyle ignores a size set in code.
    rule("QLabel[textStyle=\"titleLarge\"]", "font-size: 22px; font-weight: 600;");
    rule("QLabel[textStyle=\"titleMedium\"]", "font-size: 16px; font-weight: 500;");
    rule("QLabel[textStyle=\"titleSmall\"]", "font-size: 14px; font-weight: 500;");
    rule("QLabel[textStyle=\"bodyLarge\"]", "font-size: 16px;");
    rule("QLabel[textStyle=\"bodyMedium\"]", "font-size: 14px;");
    rule("QLabel[textStyle=\"bodySmall\"]", "font-size: 12px;");
    rule("QLabel[textStyle=\"labelLarge\"]", "font-size: 14px; font-weight: 500;");
    rule("QLabel[textStyle=\"labelMedium\"]", "font-size: 12px; font-weight: 500;");
    // An attribute counts for more than a type name, so the textColor rules beat the base QWidget
    // colour wherever they stand.
    rule("QLabel[textColor=\"onSurface\"]", QString("color: %1;").arg(css(s.onSurface)));
    rule("QLabel[textColor=\"onSurfaceVariant\"]", QString("color: %1;").arg(css(s.onSurfaceVariant)));
    rule("QLabel[textColor=\"primary\"]", QString("color: %1;").arg(css(s.primary)));
    // Coloured text takes the role's text tone: the bright tones fail 4.5:1 at these sizes.
    rule("QLabel[textColor=\"tertiary\"]", QString("color: %1;").arg(css(s.tertiaryText)));
    rule("QLabel[textColor=\"error\"]", QString("color: %1;").arg(css(s.errorText)));
    rule("QLabel[textColor=\"onErrorContainer\"]", QString("color: %1;").arg(css(s.onErrorContainer)));
    rule("QLabel[textColor=\"onInverseSurface\"]", QString("color: %1;").arg(css(s.onInverseSurface)));
    rule("QLabel[kitRole=\"appBarTitle\"]",
         QString("font-size: 22px; font-weight: 600; color: %1;").arg(css(s.onSurface)));
    rule("QLabel[kitRole=\"sectionHeader\"]",
         QString("font-size: 14px; font-weight: 600; color: %1;").arg(css(s.onSurfaceVariant)));

    // Buttons: pill shaped, 40 high. One look per kind; a button without a kind is tonal. Keyboard focus
    // shows as the kit's focus ring around the button (FocusRing), so focus changes no fill.
    rule("QPushButton",
         QString("border: none; border-radius: 20px; padding: 0px 24px; min-height: 40px; font-size: 14px; "
                 "font-weight: 500; background-color: %1; color: %2; outline: none;")
             .arg(css(s.secondaryContainer), css(s.onSecondaryContainer)));
    // Hover for a button without a variant. The variant rules below weigh the same as this one and
    // stand later, so their fill wins over it, and their own :hover rules weigh more.
    rule("QPushButton:hover", QString("background-color: %1;")
                                  .arg(css(layer(s.secondaryContainer, s.onSecondaryContainer, 0.08))));
    // Writes the three states of a variant with a solid fill. :pressed must come after :hover: a
    // button pressed with the mouse is hovered too, both selectors weigh the same, and the later
    // one wins.
    auto buttonRules = [&](const char* variant, const QColor& fill, const QColor& text) {
        const QString sel = QString("QPushButton[variant=\"%1\"]").arg(QLatin1String(variant));
        rule(sel, QString("background-color: %1; color: %2;").arg(css(fill), css(text)));
        rule(sel + ":hover", QString("background-color: %1;").arg(css(layer(fill, text, 0.08))));
        rule(sel + ":pressed", QString("background-color: %1;").arg(css(layer(fill, text, 0.12))));
    };
    buttonRules("filled", s.primary, s.onPrimary);
    buttonRules("tonal", s.secondaryContainer, s.onSecondaryContainer);
    buttonRules("destructive", s.error, s.onError);
    // There is no solid fill to blend with, so this variant does not go through buttonRules: hover
    // and pressed lay a faint primary straight over whatever is behind the button.
    rule("QPushButton[variant=\"text\"]",
         QString("background-color: transparent; color: %1; padding: 0px 12px;").arg(css(s.primary)));
    rule("QPushButton[variant=\"text\"]:hover",
         QString("background-color: %1;").arg(css(withOpacity(s.primary, 0.08))));
    rule("QPushButton[variant=\"text\"]:pressed",
         QString("background-color: %1;").arg(css(withOpacity(s.primary, 0.12))));
    rule(
        "QPushButton[variant=\"outlined\"]",
        QString("background-color: transparent; color: %1; border: 1px solid %2;").arg(css(s.primary), css(s.outline)));
    rule("QPushButton[variant=\"outlined\"]:hover",
         QString("background-color: %1;").arg(css(withOpacity(s.primary, 0.08))));
    // Must stay below the variant rules. One pseudo-state weighs as much as one attribute, so only
    // the later place lets the disabled colours beat those of a filled or tonal button.
    rule("QPushButton:disabled", QString("background-color: %1; color: %2;").arg(css(disabledFill), css(disabledText)));
    // Attribute plus pseudo-state outweighs the rule above, so a disabled text button gets no grey
    // fill.
    rule("QPushButton[variant=\"text\"]:disabled",
         QString("background-color: transparent; color: %1;").arg(css(disabledText)));
    // The radius of 20 px is half of the 40 px side, which makes the hover fill a circle.
    rule("QToolButton[variant=\"icon\"]",
         "border: none; border-radius: 20px; min-width: 40px; min-height: 40px; background: transparent; "
         "outline: none;");
    rule("QToolButton[variant=\"icon\"]:hover",
         QString("background-color: %1;").arg(css(withOpacity(s.onSurface, 0.08))));
    rule("QToolButton[variant=\"icon\"]:pressed",
         QString("background-color: %1;").arg(css(withOpacity(s.onSurface, 0.12))));
    // A floating button may also carry a variant such as "filled". This rule weighs the same as
    // the variant's and stands later, so its colours and size win.
    rule("QPushButton[kitRole=\"fab\"]", QString("background-color: %1; color: %2; border-radius: 16px; min-width: "
                                                 "56px; min-height: 56px; padding: 0px 16px;")
                                             .arg(css(s.primaryContainer), css(s.onPrimaryContainer)));
    // Also equal in weight to the variant's :hover rule, and placed after it so that the hover
    // colour is mixed from primaryContainer.
    rule("QPushButton[kitRole=\"fab\"]:hover",
         QString("background-color: %1;").arg(css(layer(s.primaryContainer, s.onPrimaryContainer, 0.08))));

    // Inputs: a soft fill inside a 1 px edge that reads at 3:1 on the page; focused, the edge becomes the
    // 2 px focus ring (the padding gives back the extra pixel, so the text does not move).
    const QString inputs = "QLineEdit, QPlainTextEdit, QTextEdit, QAbstractSpinBox, QComboBox, QDateEdit";
    // Placeholders go by argument number, not by place in the text: %5, the edge, stands third but
    // takes the last argument, fieldOutline.
    rule(inputs, QString("background-color: %1; color: %2; border: 1px solid %5; border-radius: 12px; "
                         "padding: 9px 13px; selection-background-color: %3; selection-color: %4;")
                     .arg(css(inputFill), css(s.onSurface), css(withOpacity(s.primary, 0.85)), css(s.onPrimary),
                          css(s.fieldOutline)));
    // Edge plus padding stays equal: 1 + 9 and 2 + 8 both give 10 px above and below, 1 + 13 and 2
    // + 12 both give 14 px at the sides. Change these numbers together. QDateEdit needs no entry,
    // as it derives from QAbstractSpinBox and type selectors match subclasses.
    rule("QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QAbstractSpinBox:focus, QComboBox:focus",
         QString("border: 2px solid %1; padding: 8px 12px;").arg(css(s.focusRing)));
    rule("QLineEdit:disabled, QPlainTextEdit:disabled, QAbstractSpinBox:disabled, QComboBox:disabled",
         QString("border-color: %1;").arg(css(withOpacity(s.fieldOutline, 0.38))));
    rule("QLineEdit:disabled, QAbstractSpinBox:disabled, QComboBox:disabled",
         QString("color: %1;").arg(css(disabledText)));
    // The arrows are picture files that the sheet cannot tint, so the theme picks the file: dark
    // loads chevron_down_dark.svg.
    const QString tone = dark ? QStringLiteral("dark") : QStringLiteral("light");
    rule("QComboBox::drop-down",
         "border: none; width: 28px; subcontrol-origin: padding; subcontrol-position: center right;");
    rule("QComboBox::down-arrow",
         QString("image: url(:/kit/chevron_down_%1.svg); width: 14px; height: 14px;").arg(tone));
    rule("QAbstractSpinBox::up-button, QAbstractSpinBox::down-button",
         "border: none; background: transparent; width: 24px; subcontrol-origin: border;");
    // Up is pinned to the top corner and down to the bottom one; the 6 px margins hold both away
    // from the field's rounded edge.
    rule("QAbstractSpinBox::up-button", "subcontrol-position: top right; margin-top: 6px; margin-right: 6px;");
    rule("QAbstractSpinBox::down-button", "subcontrol-position: bottom right; margin-bottom: 6px; margin-right: 6px;");
    rule("QAbstractSpinBox::up-arrow",
         QString("image: url(:/kit/chevron_up_%1.svg); width: 12px; height: 12px;").arg(tone));
    rule("QAbstractSpinBox::down-arrow",
         QString("image: url(:/kit/chevron_down_%1.svg); width: 12px; height: 12px;").arg(tone));
    // There is no ::indicator rule, so the box and the dot are left to the application style
    // beneath the sheet.
    rule("QCheckBox, QRadioButton", "spacing: 10px; background: transparent; outline: none;");
    // Two type names outweigh the single one in the general QAbstractItemView rule below, so the
    // drop-down list keeps its border, radius and neutral selection although that rule comes
    // later.
    rule("QComboBox QAbstractItemView",
         QString("background-color: %1; border: 1px solid %2; border-radius: 10px; padding: 4px; outline: none;"
                 " selection-background-color: %3; selection-color: %4;")
             .arg(css(dialogSurface), css(s.outlineVariant), css(withOpacity(s.onSurface, 0.08)), css(s.onSurface)));

    // Lists and tables.
    rule("QAbstractItemView", QString("background-color: %1; border: none; border-radius: 12px; outline: none; "
                                      "alternate-background-color: %2; selection-background-color: %3; "
                                      "selection-color: %4;")
                                  .arg(css(s.surface), css(lerpColor(s.surface, theme.background, 0.5)),
                                       css(withOpacity(s.primary, 0.10)), css(s.onSurface)));
    rule("QAbstractItemView::item", "padding: 6px 8px;");
    rule("QAbstractItemView::item:hover", QString("background-color: %1;").arg(css(withOpacity(s.onSurface, 0.05))));
    // QHeaderView is an item view as well and takes the general rule above; its sections get their
    // fill and bottom line here.
    rule("QHeaderView::section",
         QString("background-color: %1; color: %2; border: none; border-bottom: 1px solid %3; padding: 8px; "
                 "font-size: 12px; font-weight: 600;")
             .arg(css(s.surface), css(s.onSurfaceVariant), css(s.outlineVariant)));
    rule("QTableView", QString("gridline-color: %1;").arg(css(withOpacity(s.outlineVariant, 0.6))));
    // The data table paints its cells and header itself; it sits square on its surface.
    rule("QTableView[kitRole=\"dataTable\"]",
         QString("background-color: %1; border: none; border-radius: 0px;").arg(css(s.surface)));

    // Determinate linear progress: a thin primary bar on a faint track; every progress bar looks so.
    rule("QProgressBar", QString("background-color: %1; border: none; border-radius: 3px; max-height: 6px; "
                                 "color: transparent;")
                             .arg(css(withOpacity(s.primary, 0.16))));
    // The chunk repeats the track's radius because Qt does not clip it to the track's rounded
    // corners.
    rule("QProgressBar::chunk", QString("background-color: %1; border-radius: 3px;").arg(css(s.primary)));
    // Equal minimum and maximum fix the height at 4 px, where the general bar only has an upper
    // limit of 6. The percentage text stays hidden, as the general rule's transparent colour still
    // applies.
    rule("QProgressBar[kitRole=\"linearProgress\"]",
         QString("background-color: %1; border: none; border-radius: 2px; min-height: 4px; max-height: 4px;")
             .arg(css(withOpacity(s.primary, 0.16))));
    rule("QProgressBar[kitRole=\"linearProgress\"]::chunk",
         QString("background-color: %1; border-radius: 2px;").arg(css(s.primary)));

    // Slim scroll bars.
    rule("QScrollBar:vertical", "background: transparent; width: 10px; margin: 2px;");
    rule("QScrollBar:horizontal", "background: transparent; height: 10px; margin: 2px;");
    // One rule serves both directions: min-height keeps a vertical handle long enough to grab in a
    // very long page, min-width does so for a horizontal one.
    rule("QScrollBar::handle", QString("background: %1; border-radius: 3px; min-height: 32px; min-width: 32px;")
                                   .arg(css(withOpacity(s.onSurface, 0.22))));
    rule("QScrollBar::handle:hover", QString("background: %1;").arg(css(withOpacity(s.onSurface, 0.38))));
    // Without size the arrow buttons vanish and leave their room to the handle's track.
    rule("QScrollBar::add-line, QScrollBar::sub-line", "width: 0px; height: 0px; border: none; background: none;");
    rule("QScrollBar::add-page, QScrollBar::sub-page", "background: none;");

    // Menus and tool tips.
    rule("QMenu", QString("background-color: %1; border: 1px solid %2; border-radius: 10px; padding: 6px;")
                      .arg(css(dialogSurface), css(s.outlineVariant)));
    rule("QMenu::item", "padding: 8px 20px; border-radius: 6px;");
    // Qt reports the entry under the pointer and the one reached by keyboard both as :selected, so
    // no :hover rule is needed.
    rule("QMenu::item:selected", QString("background-color: %1;").arg(css(withOpacity(s.onSurface, 0.08))));
    rule("QMenu::separator", QString("height: 1px; background: %1; margin: 4px 8px;").arg(css(s.outlineVariant)));
    rule("QToolTip", QString("background-color: %1; color: %2; border: none; border-radius: 6px; padding: 6px 8px;")
                         .arg(css(s.inverseSurface), css(s.onInverseSurface)));

    // Feedback: snack bar, toast, dialog.
    // Fixed to the bottom edge: only the upper corners are rounded.
    rule("*[kitRole=\"snackbar\"]",
         QString("background-color: %1; border-top-left-radius: 12px; border-top-right-radius: 12px;")
             .arg(css(s.inverseSurface)));
    // Weighs the same as QLabel[textColor="..."] and wins by its later place, so a label in the
    // bar takes the colour made for inverseSurface whatever textColor it carries.
    rule("*[kitRole=\"snackbar\"] QLabel", QString("color: %1;").arg(css(s.onInverseSurface)));
    // Two attributes outweigh the plain snack bar rule. Only the fill is replaced; the rounded
    // upper corners remain.
    rule("*[kitRole=\"snackbar\"][isError=\"true\"]", QString("background-color: %1;").arg(css(s.errorContainer)));
    rule("*[kitRole=\"snackbar\"][isError=\"true\"] QLabel", QString("color: %1;").arg(css(s.onErrorContainer)));
    // Only the label is styled; this sheet gives the toast itself no background.
    rule("*[kitRole=\"toast\"] QLabel",
         QString("font-size: 14px; font-weight: 600; color: %1;").arg(css(s.onInverseSurface)));
    rule("*[kitRole=\"dialogBarrier\"]",
         QString("background-color: %1;").arg(css(withOpacity(s.scrim, dark ? 0.55 : 0.32))));
    rule("*[kitRole=\"dialog\"]", QString("background-color: %1; border-radius: 20px;").arg(css(dialogSurface)));
    // With no colour given, the title falls back to onSurface from the base rule.
    rule("QLabel[kitRole=\"dialogTitle\"]", "font-size: 20px; font-weight: 600;");
    rule("QLabel[kitRole=\"dialogMessage\"]", QString("font-size: 14px; color: %1;").arg(css(s.onSurfaceVariant)));
    rule("QLabel[kitRole=\"icon\"]", "background: transparent;");
    return out;
}

}  // namespace qv
