// `ProgressMeter`: a bar shared by the workers that advance it, drawn on standard error by
// a ticker thread and, rate-limited, by the advancing threads themselves.
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "morva/core/progress.hpp"
#include "morva/core/progress/render.hpp"

namespace morva {

namespace progress_detail {

using Clock = std::chrono::steady_clock;

namespace {

// At most 20 redraws a second.
constexpr int64_t kMinRedrawNs = 50'000'000;

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Columns of the terminal on standard error, 0 when unknown.
size_t terminal_columns() {
  winsize ws{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0) return ws.ws_col;
  return 0;
}

// Terminal write errors are the renderer's own business: the bar just stops showing.
void write_stderr(const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = ::write(STDERR_FILENO, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

struct Bar {
  Bar(Style s, uint64_t length, std::string message, std::chrono::milliseconds tick_interval)
      : style(std::move(s)), len(length), start(Clock::now()), msg(std::move(message)), interval(tick_interval) {
    draws = isatty(STDERR_FILENO) == 1;
    colours = colours_wanted(draws, std::getenv("NO_COLOR"), std::getenv("CLICOLOR"), std::getenv("CLICOLOR_FORCE"),
                             std::getenv("TERM"));
  }

  ~Bar() {
    stop_ticker();
    // Released without finishing (the operation failed): take the bar off the line.
    std::lock_guard lock(draw_mu);
    if (draws && !done.load() && last_columns > 0) {
      std::string blank(last_columns + 2, ' ');
      blank.front() = blank.back() = '\r';
      write_stderr(blank);
    }
  }

  // Draws the first frame and starts the ticker; called once the bar sits in its shared
  // pointer, since the ticker keeps a plain pointer (the destructor joins it first).
  void start_drawing() {
    if (!draws) return;
    {
      std::lock_guard lock(draw_mu);
      draw(now_ns(), false);
    }
    ticker = std::thread([this] { tick_loop(); });
  }

  BarView view() const {
    return BarView{pos.load(std::memory_order_relaxed), len,
                   std::chrono::duration<double>(Clock::now() - start).count()};
  }

  // Caller holds draw_mu.
  void draw(int64_t now, bool final) {
    next_draw_ns.store(now + kMinRedrawNs, std::memory_order_relaxed);
    const size_t cols = terminal_columns();
    const LineState state{view(), msg, spinner_tick, final};
    const Line line = render_line(style, state, colours, cols > 1 ? cols - 1 : 0);
    std::string out = "\r" + line.text;
    if (line.columns < last_columns) out += std::string(last_columns - line.columns, ' ');
    last_columns = line.columns;
    if (final) out += '\n';
    write_stderr(out);
  }

  // From an advancing thread: draw only when the rate allows and nobody else is drawing,
  // so a worker never waits here.
  void draw_if_due() {
    const int64_t now = now_ns();
    if (now < next_draw_ns.load(std::memory_order_relaxed) || done.load(std::memory_order_relaxed)) return;
    std::unique_lock lock(draw_mu, std::try_to_lock);
    if (!lock.owns_lock() || done.load() || now < next_draw_ns.load(std::memory_order_relaxed)) return;
    draw(now, false);
  }

  void tick_loop() {
    for (;;) {
      {
        std::unique_lock lock(tick_mu);
        if (tick_cv.wait_for(lock, interval, [this] { return stop; })) return;
      }
      std::lock_guard lock(draw_mu);
      if (done.load()) return;
      ++spinner_tick;
      const int64_t now = now_ns();
      if (now >= next_draw_ns.load(std::memory_order_relaxed)) draw(now, false);
    }
  }

  void finish() {
    {
      std::lock_guard lock(draw_mu);
      if (done.load()) return;
      done.store(true);
      if (draws) draw(now_ns(), true);
    }
    stop_ticker();
  }

  void stop_ticker() {
    {
      std::lock_guard lock(tick_mu);
      stop = true;
    }
    tick_cv.notify_all();
    std::lock_guard join_lock(join_mu);
    if (ticker.joinable()) ticker.join();
  }

  // Fixed at creation.
  const Style style;
  const uint64_t len;
  const Clock::time_point start;
  bool draws = false;
  bool colours = false;

  alignas(64) std::atomic<uint64_t> pos{0};
  alignas(64) std::atomic<int64_t> next_draw_ns{0};
  std::atomic<bool> done{false};

  // Guarded by draw_mu: the message, the spinner and what the terminal shows.
  std::mutex draw_mu;
  std::string msg;
  uint64_t spinner_tick = 0;
  size_t last_columns = 0;

  // The ticker.
  const std::chrono::milliseconds interval;
  std::mutex tick_mu;
  std::condition_variable tick_cv;
  bool stop = false;
  std::mutex join_mu;
  std::thread ticker;
};

}  // namespace progress_detail

using progress_detail::Bar;

void ProgressMeter::inc(uint64_t n) const {
  bar_->pos.fetch_add(n, std::memory_order_relaxed);
  if (bar_->draws) bar_->draw_if_due();
}

void ProgressMeter::finish() const { bar_->finish(); }
uint64_t ProgressMeter::position() const { return bar_->pos.load(); }
uint64_t ProgressMeter::length() const { return bar_->len; }
bool ProgressMeter::is_finished() const { return bar_->done.load(); }

namespace {

constexpr const char* kBarChars = "━━─";

ProgressMeter start_bar(progress_detail::Style style, uint64_t len, const std::string& message,
                        std::chrono::milliseconds interval) {
  auto bar = std::make_shared<Bar>(std::move(style), len, message, interval);
  bar->start_drawing();
  return ProgressMeter(std::move(bar));
}

std::string elapsed_field(const progress_detail::BarView& v) {
  return elapsed_fmt(static_cast<uint64_t>(v.elapsed));
}

}  // namespace

ProgressMeter linear_progress_bar(uint64_t len, const std::string& message) {
  auto style = progress_detail::default_style(
      "{spinner:.green} {msg} {bar:40.cyan/white.dim} {si_pos}/{si_len} ETA {eta} {elapsed_fmt:.white.dim}",
      kBarChars);
  const std::string len_text = si_num(len);
  style.custom_fields = {
      {"si_pos", [](const progress_detail::BarView& v) { return si_num(v.pos); }},
      {"si_len", [len_text](const progress_detail::BarView&) { return len_text; }},
      {"elapsed_fmt", elapsed_field},
  };
  return start_bar(std::move(style), len, message, std::chrono::milliseconds(80));
}

ProgressMeter logfacto_progress_bar(uint64_t len, const std::string& message) {
  const double total = stirling_log_factorial(static_cast<double>(len));
  auto style = progress_detail::default_style(
      "{spinner:.green} {msg} {bar:40.cyan/white.dim} {pos}/{len} ETA {log_eta} {elapsed_fmt:.white.dim}",
      kBarChars);
  style.custom_fields = {
      {"elapsed_fmt", elapsed_field},
      {"log_eta", [total](const progress_detail::BarView& v) { return log_eta(v.pos, v.elapsed, total); }},
  };
  return start_bar(std::move(style), len, message, std::chrono::milliseconds(100));
}

// Renders the bar's current line without colours and without drawing it.
std::string ProgressMeter::render_plain() const {
  std::lock_guard lock(bar_->draw_mu);
  const progress_detail::LineState state{bar_->view(), bar_->msg, bar_->spinner_tick, bar_->done.load()};
  return progress_detail::render_line(bar_->style, state, false).text;
}

}  // namespace morva
