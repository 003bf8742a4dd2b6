// Displays that redraw themselves from a background thread while the main
// thread works: a status spinner and a progress bar. Off a terminal the
// spinner prints nothing and the progress bar prints its final state once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "term/console.h"

namespace quorvel::term {

// Common redraw loop of the live displays.
class LiveDisplay {
 public:
  LiveDisplay(const LiveDisplay&) = delete;
  LiveDisplay& operator=(const LiveDisplay&) = delete;

  // Ends the display; safe to call twice and from another thread.
  void stop();

 protected:
  LiveDisplay(Console& out, std::chrono::milliseconds interval, bool keep);
  virtual ~LiveDisplay();
  // Derived constructors call start() last and derived destructors stop() first.
  void start();
  // The display's line for one redraw; `final` is the last one.
  virtual Line frame(std::size_t tick, bool final) = 0;

  Console& out_;
  std::mutex state_mutex_;  // guards what frame() reads

 private:
  void loop();

  std::chrono::milliseconds interval_;
  bool keep_;
  std::thread thread_;
  std::mutex wake_mutex_;
  std::condition_variable wake_;
  bool halt_ = false;
  std::mutex stop_mutex_;
  bool stopped_ = false;
  std::size_t tick_ = 0;
};

// A "dots" spinner followed by marked-up text, removed when it ends.
class Status : public LiveDisplay {
 public:
  explicit Status(std::string markup, Console& out = console());
  ~Status() override;
  void update(std::string markup);

 private:
  Line frame(std::size_t tick, bool final) override;
  std::string markup_;
};

// One task's progress: spinner, bold description, 40-column bar,
// finished/total (with thousands separators), an optional note and elapsed
// h:mm:ss. Stays on screen when it ends.
class Progress : public LiveDisplay {
 public:
  // Where the elapsed time is read; the steady clock unless given.
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  Progress(std::string description, std::size_t total, Console& out = console(), Clock clock = {});
  ~Progress() override;
  void set_description(std::string markup);
  // Markup drawn after the count, asked for at every redraw from the
  // display's thread: it must read only what is safe to read from there.
  void set_note(std::function<std::string()> note);
  // Whether the finished/total count is drawn (a note may say it better).
  void show_count(bool shown);
  void advance(std::size_t steps = 1);

 private:
  Line frame(std::size_t tick, bool final) override;
  std::string description_;
  std::function<std::string()> note_;
  bool count_shown_ = true;
  std::size_t total_;
  std::size_t done_ = 0;
  Clock clock_;
  std::chrono::steady_clock::time_point started_;
};

// Stops every spinner and progress display still running (interrupt path).
void stop_live_displays() noexcept;

// "h:mm:ss".
std::string format_elapsed(std::chrono::seconds elapsed);

}  // namespace quorvel::term
