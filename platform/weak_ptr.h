// Weak references to objects that have one owner, and callbacks that do
// nothing once their object is gone.
//
// An object hands out WeakPtr<T> through its WeakPtrFactory, declared as its
// last member so that the pointers die first. BindWeak wraps a callable so
// that a block posted to the main loop, or a timer, does not reach a
// destroyed object.
//
// Thread contract: a WeakPtr is checked and used on the thread that destroys
// its object (the main thread for the shell). Blocks that run on another
// thread and must keep their object alive while they run hold a
// std::weak_ptr instead; BindWeak takes one too and holds the object strongly
// for the length of the call.

#ifndef PLATFORM_WEAK_PTR_H_
#define PLATFORM_WEAK_PTR_H_

#include <atomic>
#include <memory>
#include <type_traits>
#include <utility>

namespace platform {
namespace internal {

struct WeakFlag {
  std::atomic<bool> valid{true};
};

}  // namespace internal

template <typename T>
class WeakPtr {
 public:
  WeakPtr() = default;
  WeakPtr(std::nullptr_t) {}  // NOLINT: a null weak pointer reads naturally

  // From a pointer to a derived class.
  template <typename U,
            typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  WeakPtr(const WeakPtr<U>& other)  // NOLINT: implicit like T*
      : flag_(other.flag_), ptr_(other.ptr_) {}

  // The object, or null once it is gone.
  T* get() const { return flag_ && flag_->valid.load() ? ptr_ : nullptr; }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }
  explicit operator bool() const { return get() != nullptr; }

 private:
  template <typename U>
  friend class WeakPtr;
  template <typename U>
  friend class WeakPtrFactory;

  WeakPtr(std::shared_ptr<const internal::WeakFlag> flag, T* ptr)
      : flag_(std::move(flag)), ptr_(ptr) {}

  std::shared_ptr<const internal::WeakFlag> flag_;
  T* ptr_ = nullptr;
};

template <typename T>
class WeakPtrFactory {
 public:
  explicit WeakPtrFactory(T* owner)
      : owner_(owner), flag_(std::make_shared<internal::WeakFlag>()) {}
  ~WeakPtrFactory() { flag_->valid.store(false); }

  WeakPtrFactory(const WeakPtrFactory&) = delete;
  WeakPtrFactory& operator=(const WeakPtrFactory&) = delete;

  WeakPtr<T> GetWeakPtr() const { return WeakPtr<T>(flag_, owner_); }

  // Pointers handed out so far read null; later ones work again.
  void InvalidateWeakPtrs() {
    flag_->valid.store(false);
    flag_ = std::make_shared<internal::WeakFlag>();
  }

 private:
  T* const owner_;
  std::shared_ptr<internal::WeakFlag> flag_;
};

// A callable that runs `fn(object, args...)` while the object lives and does
// nothing after. Results are dropped.
template <typename T, typename F>
auto BindWeak(WeakPtr<T> weak, F fn) {
  return [weak = std::move(weak), fn = std::move(fn)](auto&&... args) {
    if (T* object = weak.get()) {
      fn(object, std::forward<decltype(args)>(args)...);
    }
  };
}

template <typename T, typename F>
auto BindWeak(std::weak_ptr<T> weak, F fn) {
  return [weak = std::move(weak), fn = std::move(fn)](auto&&... args) {
    if (std::shared_ptr<T> object = weak.lock()) {
      fn(object.get(), std::forward<decltype(args)>(args)...);
    }
  };
}

}  // namespace platform

#endif  // PLATFORM_WEAK_PTR_H_
