#pragma once

#include <memory>

namespace qv {

// Runs `destroy(value)` on one helper thread that frees large values handed to it, in order, so that the
// thread letting go of them (the UI thread, mostly) does not spend tens of milliseconds on it.
void releaseAside(const void* value, void (*destroy)(const void*));

// Hands this reference to the helper thread: when it was the last one, the value is freed there.
template <class T>
void releaseAside(std::shared_ptr<T> value) {
    if (!value) return;
    releaseAside(new std::shared_ptr<T>(std::move(value)),
                 [](const void* p) { delete static_cast<const std::shared_ptr<T>*>(p); });
}

}  // namespace qv
