// A map from text to value that keeps the most recently used entries: the
// backends' prepared statements (keyed by the statement text with its literals
// lifted out) and the PostgreSQL backend's read caches.
//
// Values stay at their address until they are dropped, so a caller may hold a
// pointer to one while others are added (a cursor reading from a statement).
#pragma once

#include <cstddef>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace ppto {

template <class T>
class LruCache {
 public:
  explicit LruCache(std::size_t capacity) : capacity_(capacity) {}

  // The value of `key`, made the most recently used; nullptr when there is none.
  T* Find(std::string_view key) {
    auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    order_.splice(order_.begin(), order_, it->second);
    return &it->second->second;
  }

  // Adds `value` as the most recently used entry, replacing the value `key`
  // had. Makes no room: see Full and DropHalf.
  T* Add(std::string_view key, T value) {
    if (T* old = Find(key)) {
      *old = std::move(value);
      return old;
    }
    order_.emplace_front(key, std::move(value));
    index_.emplace(std::string_view(order_.front().first), order_.begin());
    return &order_.front().second;
  }

  bool Full() const { return index_.size() >= capacity_; }
  std::size_t size() const { return index_.size(); }
  bool empty() const { return index_.empty(); }

  // Drops half of the entries (rounded down), least recently used first,
  // passing over those for which `busy(value)` holds; `drop(value)` is called
  // on each before it goes.
  template <class Busy, class Drop>
  void DropHalf(Busy busy, Drop drop) {
    std::size_t to_drop = index_.size() / 2;
    for (auto it = order_.end(); it != order_.begin() && to_drop > 0;) {
      --it;
      if (busy(it->second)) continue;
      drop(it->second);
      index_.erase(it->first);
      it = order_.erase(it);
      --to_drop;
    }
  }

  // The least recently used value; nullptr when empty.
  const T* Oldest() const { return order_.empty() ? nullptr : &order_.back().second; }

  // Drops the least recently used entry.
  void DropOldest() {
    if (order_.empty()) return;
    index_.erase(order_.back().first);
    order_.pop_back();
  }

  template <class F>
  void ForEach(F f) {
    for (auto& [key, value] : order_) f(value);
  }

  void Clear() {
    index_.clear();
    order_.clear();
  }

 private:
  std::size_t capacity_;
  std::list<std::pair<std::string, T>> order_;  // most recently used first
  // Keyed by views of the keys held in `order_`, so each key is kept once.
  std::unordered_map<std::string_view, typename std::list<std::pair<std::string, T>>::iterator>
      index_;
};

}  // namespace ppto
