#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace qv {

// A vector whose copies share one buffer until one of them changes (copy on write). For the large,
// read-mostly lists of a value that is passed around by value, such as the holdings of a portfolio
// summary, which every page and provider stage would otherwise copy element by element on the UI
// thread. Reads go to the shared buffer; any non-const access first gives this copy a buffer of its
// own. It reads as a const std::vector wherever one is asked for.
template <class T>
class SharedList {
public:
    using value_type = T;
    using size_type = std::size_t;
    using reference = T&;
    using const_reference = const T&;
    using iterator = typename std::vector<T>::iterator;
    using const_iterator = typename std::vector<T>::const_iterator;

    SharedList() = default;
    SharedList(std::vector<T> items) : items_(std::make_shared<std::vector<T>>(std::move(items))) {}
    SharedList(std::initializer_list<T> items) : SharedList(std::vector<T>(items)) {}
    SharedList& operator=(std::vector<T> items) {
        items_ = std::make_shared<std::vector<T>>(std::move(items));
        return *this;
    }

    SharedList& operator=(std::initializer_list<T> items) { return *this = std::vector<T>(items); }

    const std::vector<T>& vector() const { return items_ ? *items_ : none(); }
    operator const std::vector<T>&() const { return vector(); }
    std::vector<T>& mutableVector() {
        detach();
        return *items_;
    }

    size_type size() const { return vector().size(); }
    bool empty() const { return vector().empty(); }
    const T& operator[](size_type i) const { return vector()[i]; }
    T& operator[](size_type i) { return mutableVector()[i]; }
    const T& at(size_type i) const { return vector().at(i); }
    const T& front() const { return vector().front(); }
    const T& back() const { return vector().back(); }
    T& front() { return mutableVector().front(); }
    T& back() { return mutableVector().back(); }

    const_iterator begin() const { return vector().begin(); }
    const_iterator end() const { return vector().end(); }
    const_iterator cbegin() const { return vector().begin(); }
    const_iterator cend() const { return vector().end(); }
    iterator begin() { return mutableVector().begin(); }
    iterator end() { return mutableVector().end(); }

    void push_back(const T& item) { mutableVector().push_back(item); }
    void push_back(T&& item) { mutableVector().push_back(std::move(item)); }
    template <class... Args>
    T& emplace_back(Args&&... args) {
        return mutableVector().emplace_back(std::forward<Args>(args)...);
    }
    void reserve(size_type n) { mutableVector().reserve(n); }
    void resize(size_type n) { mutableVector().resize(n); }
    void clear() { items_.reset(); }
    iterator erase(const_iterator first, const_iterator last) {
        const auto from = first - cbegin();
        const auto to = last - cbegin();
        std::vector<T>& v = mutableVector();
        return v.erase(v.begin() + from, v.begin() + to);
    }
    iterator erase(const_iterator at) { return erase(at, at + 1); }

    friend bool operator==(const SharedList& a, const SharedList& b) { return a.vector() == b.vector(); }
    friend bool operator==(const SharedList& a, const std::vector<T>& b) { return a.vector() == b; }

private:
    void detach() {
        if (!items_)
            items_ = std::make_shared<std::vector<T>>();
        else if (items_.use_count() > 1)
            items_ = std::make_shared<std::vector<T>>(*items_);
    }
    static const std::vector<T>& none() {
        static const std::vector<T> empty;
        return empty;
    }

    std::shared_ptr<std::vector<T>> items_;
};

}  // namespace qv
