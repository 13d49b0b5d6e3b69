#pragma once

namespace qv::testing_support {

// Called by the test main so that the ThreadSanitizer hand-off marks are linked in (they do nothing elsewhere).
void linkQtHandOffs();

}  // namespace qv::testing_support
