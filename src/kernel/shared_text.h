/*
 * Holds text in a heap block with an atomic reference count, so copying a handle bumps a counter
 * instead of duplicating characters. Constructors allocate the block, copies retain it, moves take
 * it over, and the last release deletes it. Empty text is a null pointer throughout, so it costs
 * no allocation. Comparison, concatenation, streaming and hashing all go through the characters,
 * so handles built separately from equal text behave alike.
 */
#pragma once

#include <atomic>
#include <compare>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace qv {

// An immutable text whose copies share one buffer: a pointer-sized handle with a reference count.
// The kernel keeps a million quote observations that repeat a few hundred asset ids, currencies and
// sources; sharing those texts keeps the observations small and free of per-row allocations.
class SharedText {
public:
    SharedText() noexcept = default;
    // The count starts at 1 for this handle. Empty text must stay null, since empty() tests only
    // the pointer.
    SharedText(std::string_view text) : rep_(text.empty() ? nullptr : new Rep{{1}, std::string(text)}) {}  // NOLINT
    SharedText(const std::string& text) : SharedText(std::string_view(text)) {}                            // NOLINT
    SharedText(std::string&& text) : rep_(text.empty() ? nullptr : new Rep{{1}, std::move(text)}) {}       // NOLINT
    // The pointer must not be null, because string_view measures it up to its terminator.
    SharedText(const char* text) : SharedText(std::string_view(text)) {}                                   // NOLINT
    SharedText(const SharedText& o) noexcept : rep_(o.rep_) { retain(); }
    SharedText(SharedText&& o) noexcept : rep_(std::exchange(o.rep_, nullptr)) {}
    SharedText& operator=(const SharedText& o) noexcept {
        // Handles already on the same block, including self-assignment, leave the count untouched.
        if (rep_ != o.rep_) {
            o.retain();
            release();
            rep_ = o.rep_;
        }
        return *this;
    }
    SharedText& operator=(SharedText&& o) noexcept {
        if (this != &o) {
            release();
            rep_ = std::exchange(o.rep_, nullptr);
        }
        return *this;
    }
    ~SharedText() { release(); }

    // The reference stays valid only while some handle still holds the block.
    const std::string& str() const { return rep_ ? rep_->text : noText(); }
    operator const std::string&() const { return str(); }  // NOLINT
    operator std::string_view() const { return str(); }    // NOLINT
    std::string_view view() const { return str(); }
    bool empty() const { return rep_ == nullptr; }
    std::size_t size() const { return str().size(); }

    friend bool operator==(const SharedText& a, const SharedText& b) {
        // Equal pointers settle it without reading characters; different blocks may still hold
        // equal text.
        return a.rep_ == b.rep_ || a.view() == b.view();
    }
    friend bool operator==(const SharedText& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(const SharedText& a, const std::string& b) { return a.view() == b; }
    friend bool operator==(const SharedText& a, const char* b) { return a.view() == b; }
    friend std::strong_ordering operator<=>(const SharedText& a, const SharedText& b) { return a.view() <=> b.view(); }
    friend std::strong_ordering operator<=>(const SharedText& a, std::string_view b) { return a.view() <=> b; }
    friend std::strong_ordering operator<=>(const SharedText& a, const std::string& b) { return a.view() <=> b; }
    friend std::strong_ordering operator<=>(const SharedText& a, const char* b) { return a.view() <=> b; }
    friend std::string operator+(const SharedText& a, std::string_view b) { return std::string(a.view()).append(b); }
    friend std::string operator+(std::string_view a, const SharedText& b) { return std::string(a).append(b.view()); }
    friend std::string operator+(const char* a, const SharedText& b) { return std::string(a).append(b.view()); }
    friend std::string operator+(const SharedText& a, const char* b) { return std::string(a.view()).append(b); }
    // Appends into the left operand's own storage, so a chain of + reuses one string.
    friend std::string operator+(std::string&& a, const SharedText& b) { return std::move(a.append(b.view())); }
    friend std::ostream& operator<<(std::ostream& out, const SharedText& t) { return out << t.str(); }

private:
    struct Rep {
        std::atomic<long> refs;
        std::string text;
    };
    static const std::string& noText() {
        static const std::string none;
        return none;
    }
    void retain() const noexcept {
        // Relaxed order suffices because the source handle already holds a reference, so the count
        // cannot reach zero meanwhile.
        if (rep_) rep_->refs.fetch_add(1, std::memory_order_relaxed);
    }
    void release() noexcept {
        // fetch_sub returns the count before the decrement: with two holders the first release
        // sees 2 and the second sees 1 and deletes. Acquire-release order makes other threads'
        // earlier use of the block happen before the delete.
        if (rep_ && rep_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete rep_;
        rep_ = nullptr;
    }

    Rep* rep_ = nullptr;
};

}  // namespace qv

// Hashes the characters, not the pointer, to agree with operator==.
template <>
struct std::hash<qv::SharedText> {
    std::size_t operator()(const qv::SharedText& t) const noexcept { return std::hash<std::string_view>()(t.view()); }
};
