#pragma once

#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace qv {

// An append-only list whose copies are O(1) and share their elements.
//
// A list is a view: a shared buffer and its own length. Appending to a view whose length equals the
// buffer's length extends the buffer in place; copies made earlier keep their shorter length and
// never see the new element. Appending to a view that is behind the buffer (another copy appended
// first) copies the view's elements into a new buffer. The buffer is segmented (segments double in
// size and never move), so a reader of an older view never races with an append, even on another
// thread, and the claim of the next slot is atomic.
template <typename T>
class SharedAppendList {
public:
    SharedAppendList() = default;

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const T& operator[](std::size_t i) const { return buffer_->at(i); }
    const T& back() const { return buffer_->at(size_ - 1); }

    void push_back(T value) {
        if (!buffer_ || !buffer_->tryClaim(size_)) detach();
        buffer_->construct(size_, std::move(value));
        ++size_;
    }

    // Forgets the elements (other copies keep theirs).
    void clear() {
        buffer_.reset();
        size_ = 0;
    }

    std::vector<T> toVector() const {
        std::vector<T> out;
        out.reserve(size_);
        for (std::size_t i = 0; i < size_; ++i) out.push_back((*this)[i]);
        return out;
    }

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = const T*;
        using reference = const T&;
        const_iterator(const SharedAppendList* list, std::size_t i) : list_(list), i_(i) {}
        const T& operator*() const { return (*list_)[i_]; }
        const T* operator->() const { return &(*list_)[i_]; }
        const_iterator& operator++() {
            ++i_;
            return *this;
        }
        bool operator==(const const_iterator& o) const { return i_ == o.i_; }
        bool operator!=(const const_iterator& o) const { return i_ != o.i_; }

    private:
        const SharedAppendList* list_;
        std::size_t i_;
    };
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, size_); }

private:
    static constexpr std::size_t kFirstSegment = 16;
    static constexpr std::size_t kSegments = 48;

    class Buffer {
    public:
        Buffer() = default;
        Buffer(const Buffer&) = delete;
        Buffer& operator=(const Buffer&) = delete;
        ~Buffer() {
            const std::size_t n = claimed_.load(std::memory_order_acquire);
            for (std::size_t i = 0; i < n; ++i) slot(i)->~T();
            for (std::size_t s = 0; s < kSegments; ++s) {
                if (segments_[s] != nullptr) ::operator delete(segments_[s], std::align_val_t(alignof(T)));
            }
        }

        // Claims slot `index` when it is the next free one.
        bool tryClaim(std::size_t index) {
            std::size_t expected = index;
            return claimed_.compare_exchange_strong(expected, index + 1, std::memory_order_acq_rel);
        }
        void construct(std::size_t index, T&& value) {
            auto [segment, offset] = locate(index);
            if (segments_[segment] == nullptr) {
                segments_[segment] =
                    static_cast<T*>(::operator new(sizeof(T) * segmentSize(segment), std::align_val_t(alignof(T))));
            }
            new (segments_[segment] + offset) T(std::move(value));
        }
        const T& at(std::size_t index) const { return *slot(index); }

    private:
        static constexpr std::size_t segmentSize(std::size_t s) { return kFirstSegment << s; }
        // Segment s holds indices [16·(2^s − 1), 16·(2^(s+1) − 1)).
        static std::pair<std::size_t, std::size_t> locate(std::size_t index) {
            const std::size_t j = index / kFirstSegment + 1;
            const std::size_t s = static_cast<std::size_t>(std::bit_width(j)) - 1;
            return {s, index - kFirstSegment * ((std::size_t{1} << s) - 1)};
        }
        T* slot(std::size_t index) const {
            auto [segment, offset] = locate(index);
            return segments_[segment] + offset;
        }

        std::atomic<std::size_t> claimed_{0};
        std::array<T*, kSegments> segments_{};
    };

    void detach() {
        auto fresh = std::make_shared<Buffer>();
        for (std::size_t i = 0; i < size_; ++i) {
            fresh->tryClaim(i);
            fresh->construct(i, T((*this)[i]));
        }
        fresh->tryClaim(size_);
        buffer_ = std::move(fresh);
    }

    std::shared_ptr<Buffer> buffer_;
    std::size_t size_ = 0;
};

}  // namespace qv
