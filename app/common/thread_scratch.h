// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

namespace velmora {

namespace detail {

// What a thread keeps in a slot: deleted when the thread ends.
struct ThreadScratchBase {
  virtual ~ThreadScratchBase() = default;
};

template <typename T>
struct ThreadScratchHolder final : ThreadScratchBase {
  T value{};
};

// One slot of per-thread storage in the system's own fiber-local storage, whose callback deletes
// what a thread left in it when the thread ends.
class ThreadSlot {
 public:
  ThreadSlot();
  ThreadSlot(const ThreadSlot&) = delete;
  ThreadSlot& operator=(const ThreadSlot&) = delete;
  ThreadScratchBase* get() const;
  void set(ThreadScratchBase* value) const;

 private:
  unsigned long index_;
};

}  // namespace detail

// A `T` of the calling thread's own, made on its first use and destroyed when the thread ends:
// scratch storage that a function reuses from call to call. On Windows it lives in fiber-local
// storage rather than in a thread_local, because mingw-w64 may free a thread_local's emulated
// storage before the object's destructor has run at thread exit; the destructor then works in
// freed memory, and the heap it corrupts fails later, anywhere (a window painting its text).
template <typename T>
T& thread_scratch() {
#ifdef _WIN32
  static const detail::ThreadSlot slot;
  if (detail::ThreadScratchBase* held = slot.get()) {
    return static_cast<detail::ThreadScratchHolder<T>*>(held)->value;
  }
  auto* holder = new detail::ThreadScratchHolder<T>();
  slot.set(holder);
  return holder->value;
#else
  thread_local T value{};
  return value;
#endif
}

}  // namespace velmora
