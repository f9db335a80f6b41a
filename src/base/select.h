// Waiting on several channels at once, with an optional deadline and a context, as Go's
// select does. Build a Select with its cases, then call wait(): it runs the handler of the
// first case that is ready (a value, or a closed channel, which is always ready) and
// returns. When several are ready it starts from a different case each time, so that no
// channel starves another. Deadlines made by a Clock are channels too (Clock::after).
#pragma once

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "base/chan.h"
#include "base/context.h"

namespace vorn::base {

class Select {
 public:
  // A receive from ch: f gets the value, or nullopt when ch is closed and drained.
  template <class T, class F>
  Select& recv(const Chan<T>& ch, F f) {
    cases_.push_back(Case{&ch.core(), [ch, f = std::move(f)]() mutable {
                            T v;
                            switch (ch.tryRecv(v)) {
                              case Chan<T>::Poll::Value:
                                f(std::optional<T>(std::move(v)));
                                return true;
                              case Chan<T>::Poll::Closed:
                                f(std::optional<T>());
                                return true;
                              case Chan<T>::Poll::Empty:
                                break;
                            }
                            return false;
                          }});
    return *this;
  }

  // A deadline on the clock of the context waited with; f runs when the clock reaches it
  // before any channel is ready. A later call replaces an earlier one.
  Select& at(SteadyTime t, std::function<void()> f) {
    deadline_ = t;
    onDeadline_ = std::move(f);
    return *this;
  }

  // Waits for the first ready case and runs its handler. Returns the context's error,
  // running no handler, when the context ends first.
  Error wait(const Context& ctx);

  // Runs the handler of a case that is ready now; false when none is.
  bool poll();

 private:
  struct Case {
    ChanCore* core;
    std::function<bool()> tryRun;
  };
  bool tryAll();
  std::vector<Case> cases_;
  std::optional<SteadyTime> deadline_;
  std::function<void()> onDeadline_;
};

// The watch told of every select's parking and waking from now on (none: no watch). For
// tests, which set it while no select waits.
void watchSelects(selectWatch* watch);

}  // namespace vorn::base
