#pragma once

class QAbstractButton;
class QLabel;
class QWidget;

namespace qv {

// Text styles of the kit's type scale (pixel sizes for the desktop).
enum class TextStyle {
    headlineSmall,  // 24
    titleLarge,     // 22, weight 600
    titleMedium,    // 16, weight 500
    titleSmall,     // 14, weight 500
    bodyLarge,      // 16
    bodyMedium,     // 14
    bodySmall,      // 12
    labelLarge,     // 14, weight 500
    labelMedium,    // 12, weight 500
};

// Text colours by role; `onSurface` is the default.
enum class TextColor { onSurface, onSurfaceVariant, primary, tertiary, error, onErrorContainer, onInverseSurface };

enum class ButtonVariant { filled, tonal, outlined, text, destructive, icon };

// Marks widgets for the style sheet; each re-polishes the widget so the change shows at once.
void setKitRole(QWidget* widget, const char* role);
void setTextStyle(QLabel* label, TextStyle style);
void setTextColor(QLabel* label, TextColor color);
void setButtonVariant(QAbstractButton* button, ButtonVariant variant);
// Re-applies the style sheet after a property the style sheet reads changed.
void repolish(QWidget* widget);

// Spacing scale: every gap in the kit is one of these.
namespace spacing {
inline constexpr int xs = 4;
inline constexpr int sm = 8;
inline constexpr int md = 12;
inline constexpr int lg = 16;
inline constexpr int xl = 24;
inline constexpr int xxl = 32;
}  // namespace spacing

}  // namespace qv
