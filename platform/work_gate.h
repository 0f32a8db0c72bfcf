// At most a few of one kind of costly work at once (password hashes: each
// takes a core and tens of MiB for tens of milliseconds). A thread that
// finds every place taken waits for one inside a BlockingScope, so that its
// pool puts another thread to work on other requests meanwhile.
#pragma once

#include <cstddef>
#include <semaphore>

#include "platform/blocking_scope.h"

namespace platform {

class WorkGate {
 public:
  // The most places a gate may have.
  static constexpr std::ptrdiff_t kMaxPlaces = 1024;

  // `places` is clamped to 1..kMaxPlaces.
  explicit WorkGate(std::ptrdiff_t places)
      : places_(places < 1 ? 1 : (places > kMaxPlaces ? kMaxPlaces : places)) {}
  WorkGate(const WorkGate&) = delete;
  WorkGate& operator=(const WorkGate&) = delete;

  // Holds one place for its scope.
  class Turn {
   public:
    explicit Turn(WorkGate& gate) : gate_(gate) {
      if (!gate_.places_.try_acquire()) {
        BlockingScope waiting;
        gate_.places_.acquire();
      }
    }
    ~Turn() { gate_.places_.release(); }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

   private:
    WorkGate& gate_;
  };

 private:
  std::counting_semaphore<kMaxPlaces> places_;
};

}  // namespace platform
