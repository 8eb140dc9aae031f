#pragma once
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace veska::platform {

// Holds one managed state object per type for the life of the process.
class StateRegistry {
 public:
  // Registers `state` unless one of its type is already there; then the new one
  // is discarded and the registered one kept. Returns whether it was stored.
  template <class T>
  bool manage(std::unique_ptr<T> state) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = states_.try_emplace(std::type_index(typeid(T)), nullptr);
    if (!inserted) return false;
    // Deliberately leaked at exit: state is never released (no destructor runs).
    T* owned = state.release();
    it->second = owned;
    return true;
  }

  template <class T>
  T* try_get() const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : static_cast<T*>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, void*> states_;
};

}  // namespace veska::platform
