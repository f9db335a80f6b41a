// Channels between tasks, in the manner of Go's: a Chan<T> of capacity 0 hands each value
// over (send returns once a receiver has taken it), one of capacity N buffers N values.
// Every blocking call takes a Context and returns its error when it ends first. Chan is a
// handle: copies share one channel. Select (base/select.h) waits on several at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace vorn::base {

// What a test that drives tasks to rest is told of the selects (base/select.h,
// watchSelects): parked on the waiting thread, when a wait found no case ready and
// blocks; woken on the waking thread, as a value, a close, the context or the deadline
// wakes it. Both run under the waiter's lock: they must not wait on a channel.
class selectWatch {
 public:
  virtual ~selectWatch() = default;
  virtual void parked(const void* waiter) = 0;
  virtual void woken(const void* waiter) = 0;
};

// Someone blocked on one or more channels (a Select); a channel's change of state sets it.
struct ChanWaiter {
  std::mutex mu;
  std::condition_variable cv;
  bool woken = false;
  // A waiting receiver, for a hand-over channel's offer.
  bool receives = true;
  selectWatch* watch = nullptr;
  void wake() {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (!woken && watch) watch->woken(this);
      woken = true;
    }
    cv.notify_all();
  }
};

// The part of a channel that does not depend on T: its lock, its waiters and the list of
// selects parked on it.
class ChanCore {
 public:
  virtual ~ChanCore() = default;
  void addWaiter(const std::shared_ptr<ChanWaiter>& w) {
    std::lock_guard<std::mutex> lock(mu_);
    waiters_.push_back(w);
  }
  void removeWaiter(const std::shared_ptr<ChanWaiter>& w) {
    std::lock_guard<std::mutex> lock(mu_);
    std::erase(waiters_, w);
  }

 protected:
  // Call with mu_ held.
  void notifyLocked() {
    cv_.notify_all();
    for (auto& w : waiters_) w->wake();
  }
  bool selectReceiverLocked() const {
    for (auto& w : waiters_)
      if (w->receives) return true;
    return false;
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::shared_ptr<ChanWaiter>> waiters_;
};

// The error of a send on a closed channel.
inline Error closedChanError() { return Error("send on a closed channel"); }

template <class T>
class Chan {
 public:
  // What a non-blocking receive saw.
  enum class Poll { Value, Empty, Closed };

  explicit Chan(size_t capacity = 0) : s_(std::make_shared<State>(capacity)) {}

  size_t capacity() const { return s_->cap; }

  // Sends v: on a buffered channel once there is room, on a hand-over channel once a
  // receiver has taken it. Fails with the context's error, or "send on a closed channel".
  Error send(const Context& ctx, T v) const { return s_->send(ctx, std::move(v)); }

  // Sends every value of vs in order, on a buffered channel waking the receivers once for
  // as many as there is room for rather than once a value; vs is emptied. Fails as send
  // does, the values not sent by then dropped.
  Error sendMany(const Context& ctx, std::vector<T>& vs) const { return s_->sendMany(ctx, vs); }
  // Sends v only if that needs no wait: room in the buffer, or a receiver already waiting
  // on a hand-over channel. False when the value was not taken (full, no receiver, closed).
  bool offer(T v) const { return s_->offer(std::move(v)); }

  // The next value; nullopt once the channel is closed and drained. Fails with the
  // context's error when it ends first.
  Result<std::optional<T>> recv(const Context& ctx) const { return s_->recv(ctx); }

  // A receive that never waits.
  Poll tryRecv(T& out) const { return s_->tryRecv(out); }

  // Closes the channel: receivers drain what is buffered and then see the end; senders
  // waiting to hand a value over fail. Closing twice is harmless.
  void close() const { s_->close(); }
  bool closed() const { return s_->isClosed(); }
  // Values buffered now (hand-over values waiting for a receiver count too).
  size_t size() const { return s_->size(); }

  // For Select.
  ChanCore& core() const { return *s_; }
  bool operator==(const Chan& o) const { return s_ == o.s_; }

 private:
  struct Item {
    T value;
    std::uint64_t id;
  };

  class State : public ChanCore, public std::enable_shared_from_this<State> {
   public:
    explicit State(size_t c) : cap(c) {}
    const size_t cap;

    Error send(const Context& ctx, T v) {
      std::unique_lock<std::mutex> lock(mu_);
      if (closed_) return closedChanError();
      if (cap > 0 && items_.size() >= cap) {
        if (!waitLocked(lock, ctx, [&] { return closed_ || items_.size() < cap; })) return ctx.err();
        if (closed_) return closedChanError();
      }
      std::uint64_t id = ++nextId_;
      items_.push_back(Item{std::move(v), id});
      notifyLocked();
      if (cap > 0) return {};
      // Hand-over: wait until a receiver has taken this very item. Receivers take items
      // in order, so every id up to lastTaken_ has been taken.
      bool taken = waitLocked(lock, ctx, [&] { return id <= lastTaken_ || closed_; }) && id <= lastTaken_;
      if (taken || id <= lastTaken_) return {};
      // Cancelled or closed before anyone took it: take it back.
      std::erase_if(items_, [&](const Item& it) { return it.id == id; });
      return closed_ ? closedChanError() : ctx.err();
    }

    Error sendMany(const Context& ctx, std::vector<T>& vs) {
      if (cap == 0) {
        Error err;
        for (T& v : vs)
          if ((err = send(ctx, std::move(v)))) break;
        vs.clear();
        return err;
      }
      std::unique_lock<std::mutex> lock(mu_);
      size_t i = 0;
      Error err;
      while (i < vs.size()) {
        if (closed_) {
          err = closedChanError();
          break;
        }
        if (items_.size() >= cap) {
          if (!waitLocked(lock, ctx, [&] { return closed_ || items_.size() < cap; })) {
            err = ctx.err();
            break;
          }
          continue;
        }
        while (i < vs.size() && items_.size() < cap) items_.push_back(Item{std::move(vs[i++]), ++nextId_});
        notifyLocked();
      }
      vs.clear();
      return err;
    }

    bool offer(T v) {
      std::lock_guard<std::mutex> lock(mu_);
      if (closed_) return false;
      if (cap > 0) {
        if (items_.size() >= cap) return false;
      } else if (items_.size() >= receivers_ + (selectReceiverLocked() ? 1 : 0)) {
        return false;
      }
      items_.push_back(Item{std::move(v), ++nextId_});
      notifyLocked();
      return true;
    }

    Result<std::optional<T>> recv(const Context& ctx) {
      std::unique_lock<std::mutex> lock(mu_);
      if (items_.empty() && !closed_) {
        ++receivers_;
        bool ok = waitLocked(lock, ctx, [&] { return !items_.empty() || closed_; });
        --receivers_;
        if (!ok) return ctx.err();
      }
      if (items_.empty()) return std::optional<T>();
      std::optional<T> v(std::move(items_.front().value));
      lastTaken_ = items_.front().id;
      items_.pop_front();
      notifyLocked();
      return v;
    }

    Poll tryRecv(T& out) {
      std::lock_guard<std::mutex> lock(mu_);
      if (items_.empty()) return closed_ ? Poll::Closed : Poll::Empty;
      out = std::move(items_.front().value);
      lastTaken_ = items_.front().id;
      items_.pop_front();
      notifyLocked();
      return Poll::Value;
    }

    void close() {
      std::lock_guard<std::mutex> lock(mu_);
      if (closed_) return;
      closed_ = true;
      // Values still waiting to be handed over go back to their senders.
      if (cap == 0) items_.clear();
      notifyLocked();
    }

    bool isClosed() {
      std::lock_guard<std::mutex> lock(mu_);
      return closed_;
    }
    size_t size() {
      std::lock_guard<std::mutex> lock(mu_);
      return items_.size();
    }

   private:
    // Waits for pred or the context's end; false when the context ended first.
    template <class Pred>
    bool waitLocked(std::unique_lock<std::mutex>& lock, const Context& ctx, Pred pred) {
      for (;;) {
        if (pred()) return true;
        if (ctx.done()) return false;
        // The callback locks mu_; onDone runs it at once when the context has just
        // ended, and removeOnDone waits for it when it is running: both go unlocked.
        lock.unlock();
        auto id = ctx.onDone([self = this->shared_from_this()] {
          std::lock_guard<std::mutex> l(self->mu_);
          self->cv_.notify_all();
        });
        lock.lock();
        cv_.wait(lock, [&] { return pred() || ctx.done(); });
        lock.unlock();
        ctx.removeOnDone(id);
        lock.lock();
      }
    }

    std::deque<Item> items_;
    std::uint64_t nextId_ = 0;
    std::uint64_t lastTaken_ = 0;
    size_t receivers_ = 0;
    bool closed_ = false;
  };

  std::shared_ptr<State> s_;
};

}  // namespace vorn::base
