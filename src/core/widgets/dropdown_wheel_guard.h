#pragma once

namespace qv {

// Drop-downs answer the mouse wheel only once they have the focus: a wheel over one that has not
// passes on to what is behind it (the page scrolls instead of the choice changing), and the wheel no
// longer gives them the focus. One filter serves the whole application; it is installed with the
// kit's style (ThemeScope).
namespace dropdown_wheel_guard {

// Installs the application-wide filter once; later calls do nothing.
void install();

}  // namespace dropdown_wheel_guard
}  // namespace qv
