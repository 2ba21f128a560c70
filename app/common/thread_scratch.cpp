// SPDX-License-Identifier: AGPL-3.0-or-later
#include "common/thread_scratch.h"

#ifdef _WIN32
#include <windows.h>

#include <stdexcept>

namespace velmora::detail {
namespace {

// Keeps one heap object per thread in a fiber-local slot that owns it: at thread exit Windows
// hands a non-null value to this callback, and the virtual destructor destroys the whole holder.
void NTAPI delete_scratch(void* held) { delete static_cast<ThreadScratchBase*>(held); }

}  // namespace

ThreadSlot::ThreadSlot() : index_(FlsAlloc(&delete_scratch)) {
  if (index_ == FLS_OUT_OF_INDEXES) throw std::runtime_error("no fiber-local storage is left");
}

ThreadScratchBase* ThreadSlot::get() const {
  return static_cast<ThreadScratchBase*>(FlsGetValue(index_));
}

void ThreadSlot::set(ThreadScratchBase* value) const {
  // The slot did not take the value, so it is freed before the throw.
  if (!FlsSetValue(index_, value)) {
    delete value;
    throw std::runtime_error("fiber-local storage cannot be set");
  }
}

}  // namespace velmora::detail
#endif
