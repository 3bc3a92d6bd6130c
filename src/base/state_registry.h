// One value per type, registered during assembly and looked up by type afterwards. Registration
// happens on the main thread before the shell runs; from then on the registry is read-only, so
// lookups from any thread need no lock. Each value guards itself.
#pragma once

#include <any>
#include <memory>
#include <typeindex>
#include <unordered_map>

namespace cinderhold::base {

class StateRegistry {
 public:
  // Registers the value for its type; a second registration of the same type is refused.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    return values_.emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  // The registered value, or null when the type was never registered.
  template <class T>
  std::shared_ptr<T> get() const {
    auto found = values_.find(std::type_index(typeid(T)));
    if (found == values_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(found->second);
  }

 private:
  std::unordered_map<std::type_index, std::any> values_;
};

}  // namespace cinderhold::base
