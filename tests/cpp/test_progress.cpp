// Progress bars: formatters, the line renderer, concurrent advances, and what reaches
// standard error with and without a terminal.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "check.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/progress.hpp"
#include "morva/core/progress/render.hpp"

using namespace morva;
using progress_detail::BarView;
using progress_detail::LineState;

namespace {

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// Runs `body` with standard error sent to `fd`, then restores it.
template <class F>
void with_stderr(int fd, F&& body) {
  // Keeps the original standard error so that both the normal path and the exception path can put
  // it back and close the copy. Otherwise a throwing body would leave later tests writing into
  // `fd`.
  const int saved = dup(STDERR_FILENO);
  dup2(fd, STDERR_FILENO);
  try {
    body();
  } catch (...) {
    dup2(saved, STDERR_FILENO);
    close(saved);
    throw;
  }
  dup2(saved, STDERR_FILENO);
  close(saved);
}

// Sets (or with nullptr unsets) environment variables for one scope.
class EnvScope {
 public:
  // Each variable's old value, or nullopt when it was unset, is recorded before it is changed. The
  // destructor restores them front to back, so each name should appear only once.
  EnvScope(std::vector<std::pair<const char*, const char*>> vars) {
    for (auto [name, value] : vars) {
      // The value is copied into a std::string at once, because setenv may overwrite the storage
      // that getenv points into.
      const char* old = std::getenv(name);
      saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
      value ? setenv(name, value, 1) : unsetenv(name);
    }
  }
  ~EnvScope() {
    for (auto& [name, old] : saved_) old ? setenv(name, old->c_str(), 1) : unsetenv(name);
  }

 private:
  // The names are kept as raw pointers, so they must outlive the scope. String literals do.
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// Everything a bar writes to a pseudo-terminal standing in for standard error.
template <class F>
std::string capture_on_terminal(F&& body) {
  // A pseudo-terminal makes standard error pass isatty inside `body`, which switches the bars into
  // drawing mode.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  CHECK(master >= 0);
  CHECK(grantpt(master) == 0 && unlockpt(master) == 0);
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  CHECK(slave >= 0);
  std::string out;
  // Drain concurrently so that a full terminal buffer never blocks the bar.
  std::thread reader([&] {
    char buf[4096];
    for (;;) {
      const ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;  // EIO once the last slave descriptor is closed
      out.append(buf, static_cast<size_t>(n));
    }
  });
  // with_stderr closes only its own copy of standard error, so `slave` is still open here.
  with_stderr(slave, body);
  // Closing the last descriptor to the slave makes the reader's read fail, which ends its loop.
  // Joining before this close would hang.
  close(slave);
  // The join must come before `out` is returned, since only the reader thread writes to it.
  reader.join();
  close(master);
  return out;
}

}  // namespace

// Below 1000 a number prints whole; above that it is divided and shown with one decimal. The unit
// does not move up when rounding reaches 1000, so 999999 gives "1000.0k". B is the largest unit,
// so UINT64_MAX stays in B with eleven whole digits.
TEST(si_num_cases) {
  const std::vector<std::pair<uint64_t, std::string>> cases = {
      {0, "0"},           {999, "999"},       {1000, "1.0k"},          {1500, "1.5k"},
      {999999, "1000.0k"}, {1000000, "1.0M"}, {2500000, "2.5M"},       {999999999, "1000.0M"},
      {1000000000, "1.0B"}, {UINT64_MAX, "18446744073.7B"},
  };
  for (const auto& [n, text] : cases) CHECK_EQ(si_num(n), text);
}

// Hours neither wrap nor stop at two digits: 360000 s is 100 h. 3725 s splits as 1 h, 2 min and 5
// s.
TEST(elapsed_fmt_cases) {
  const std::vector<std::pair<uint64_t, std::string>> cases = {
      {0, "[00:00:00]"}, {65, "[00:01:05]"}, {3725, "[01:02:05]"}, {360000, "[100:00:00]"}};
  for (const auto& [s, text] : cases) CHECK_EQ(elapsed_fmt(s), text);
}

TEST(stirling_log_factorial_cases) {
  // These are checked for exact zero, not closeness.
  CHECK_EQ(stirling_log_factorial(0), 0.0);
  CHECK_EQ(stirling_log_factorial(1), 0.0);
  // ln(10!) = 15.1044...; Stirling's formula without correction terms gives 15.0961.
  CHECK(std::fabs(stirling_log_factorial(10) - 15.0960820) < 1e-6);
}

TEST(log_eta_cases) {
  // log_eta takes the fraction done as f = stirling_log_factorial(pos) / total, where total here
  // is the value for a length of 100.
  const double total = stirling_log_factorial(100);
  // Elapsed time that leaves `remaining` seconds at position p.
  auto elapsed_for = [&](uint64_t p, double remaining) {
    const double f = stirling_log_factorial(static_cast<double>(p)) / total;
    return remaining * f / (1.0 - f);
  };
  struct Case {
    uint64_t pos;
    double elapsed;
    double total;
    std::string text;
  };
  // Positions 0 and 1 give f = 0, and an elapsed time of 0.49 s also still estimates. The minutes
  // part is taken before the seconds are rounded, so 179.6 s reads "2m 60s" and 59.6 s reads
  // "60s". Seconds are padded to two digits. From one hour up only hours and minutes are shown.
  const std::vector<Case> cases = {
      {0, 100.0, total, "estimating\u2026"},
      {1, 100.0, total, "estimating\u2026"},
      {50, 0.49, total, "estimating\u2026"},
      {100, 5.0, total, "-"},  // f = 1 at the end
      {150, 5.0, total, "-"},  // past the end
      {5, 5.0, 0.0, "-"},      // a bar of length 0 or 1
      {50, elapsed_for(50, 42.2), total, "42s"},
      {50, elapsed_for(50, 59.6), total, "60s"},
      {50, elapsed_for(50, 179.6), total, "2m 60s"},
      {50, elapsed_for(50, 185.0), total, "3m 05s"},
      {20, elapsed_for(20, 3725.0), total, "1h 02m"},
  };
  for (const auto& c : cases) CHECK_EQ(log_eta(c.pos, c.elapsed, c.total), c.text);
}

TEST(template_fields_render_in_place) {
  // "{bar:10}" sets the width, "{extra:>6}" right-aligns a custom field in 6 columns, and "{{x}}"
  // prints a literal "{x}". "#>-" gives the filled, head and empty characters.
  auto style = progress_detail::default_style("{spinner} {msg} [{bar:10}] {pos}/{len} {extra:>6}|{{x}}", "#>-");
  style.custom_fields = {{"extra", [](const BarView& v) { return std::to_string(v.pos * 2); }}};
  struct Case {
    uint64_t pos, len;
    bool finished;
    std::string line;
  };
  // At 35/100 of 10 cells, 3 cells are filled and the head '>' takes the fourth. A finished bar
  // shows the spinner's final frame.
  const std::vector<Case> cases = {
      {0, 10, false, "⠋ job [----------] 0/10      0|{x}"},
      {35, 100, false, "⠋ job [###>------] 35/100     70|{x}"},
      {10, 10, true, "⠿ job [##########] 10/10     20|{x}"},
      {0, 0, false, "⠋ job [##########] 0/0      0|{x}"},  // empty work counts as complete
  };
  for (const auto& c : cases) {
    const LineState st{BarView{c.pos, c.len, 1.0}, "job", 0, c.finished};
    const auto line = progress_detail::render_line(style, st, false);
    CHECK_EQ(line.text, c.line);
    // Columns count display width, not bytes. The fixed parts take 31 columns: spinner 1, the
    // blanks, "job" 3, bar 12 with brackets, "/" 1, extra 6, "|" 1 and "{x}" 3. The digits are
    // added to that.
    CHECK_EQ(line.columns, 31u + std::to_string(c.pos).size() + std::to_string(c.len).size());
  }
  // Cut to the terminal width, never inside a character.
  const LineState st{BarView{35, 100, 1.0}, "job", 0, false};
  // A width of 9 keeps "⠋ job [##": 9 columns, though the spinner alone is 3 bytes.
  CHECK_EQ(progress_detail::render_line(style, st, false, 9).text, "⠋ job [##");
}

TEST(colours_wrap_styled_fields_only) {
  // The bar's spec colours filled cells cyan and empty cells white and dim. Here the head
  // character is the same as the fill.
  const auto style = progress_detail::default_style("{spinner:.green} {msg} {bar:4.cyan/white.dim}", "━━─");
  const LineState st{BarView{5, 8, 0.0}, "m", 0, false};
  const auto coloured = progress_detail::render_line(style, st, true);
  // At 5/8 of 4 cells, two filled cells plus the head make three cyan cells. The message has no
  // style and gets no escape codes.
  CHECK_EQ(coloured.text, "\x1b[32m⠋\x1b[0m m \x1b[36m━━━\x1b[0m\x1b[37;2m─\x1b[0m");
  // Escape sequences add no columns: spinner, blank, "m", blank and 4 cells make 8.
  CHECK_EQ(coloured.columns, 8u);
  CHECK_EQ(progress_detail::render_line(style, st, false).text, "⠋ m ━━━─");
}

TEST(malformed_templates_are_internal_errors) {
  const int devnull = open("/dev/null", O_WRONLY);  // the reports on standard error
  // The samples are an unclosed brace, a stray closing brace, an empty key, a bad bar spec, nested
  // braces and a key containing a blank. The exception is caught inside the body, so the redirect
  // is undone on the normal path.
  for (const char* t : {"{msg", "msg}", "{}", "{bar:40x}", "{a{b}}", "{bad key}"}) {
    bool thrown = false;
    with_stderr(devnull, [&] {
      try {
        progress_detail::parse_template(t);
      } catch (const InternalError&) {
        thrown = true;
      }
    });
    CHECK(thrown);
  }
  close(devnull);
}

TEST(colour_switches) {
  struct Case {
    bool tty;
    const char *no_color, *clicolor, *force, *term;
    bool want;
  };
  // The precedence the cases require: CLICOLOR_FORCE other than "0" turns colours on whatever else
  // is set. Otherwise colours are off when NO_COLOR is non-empty, when CLICOLOR is "0", without a
  // terminal, or when TERM is "dumb" or unset.
  const std::vector<Case> cases = {
      {true, nullptr, nullptr, nullptr, "xterm", true},
      {false, nullptr, nullptr, nullptr, "xterm", false},
      {true, "1", nullptr, nullptr, "xterm", false},
      {true, "", nullptr, nullptr, "xterm", true},  // an empty NO_COLOR does not count
      {true, nullptr, "0", nullptr, "xterm", false},
      {true, nullptr, "1", nullptr, "xterm", true},
      {true, nullptr, nullptr, nullptr, "dumb", false},
      {true, nullptr, nullptr, nullptr, nullptr, false},
      {false, "1", "0", "1", "dumb", true},  // forcing wins over everything
      {true, "1", nullptr, "0", "xterm", false},
  };
  for (const auto& c : cases)
    CHECK_EQ(progress_detail::colours_wanted(c.tty, c.no_color, c.clicolor, c.force, c.term), c.want);
}

TEST(concurrent_advances_lose_no_counts) {
  constexpr int kThreads = 8;
  constexpr uint64_t kPerThread = 200000;
  // Each thread alternates steps of 1 and 3, so its 200000 calls add 400000, which is
  // 2·kPerThread.
  auto bar = linear_progress_bar(kThreads * kPerThread * 2, "Computing edges");
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([bar] {
      for (uint64_t i = 0; i < kPerThread; ++i) bar.inc(i % 2 == 0 ? 1 : 3);
    });
  for (auto& th : threads) th.join();
  CHECK_EQ(bar.position(), kThreads * kPerThread * 2);
  bar.finish();
  CHECK(bar.is_finished());
}

TEST(builders_render_their_templates) {
  auto linear = linear_progress_bar(0, "Computing edges");
  // A length of 0 still renders: 0/0, an ETA of 0s and zero elapsed time.
  const std::string empty_line = linear.render_plain();
  CHECK(contains(empty_line, " Computing edges "));
  CHECK(contains(empty_line, " 0/0 ETA 0s [00:00:00]"));
  auto big = linear_progress_bar(2500000, "Computing kNN");
  big.inc(1500);
  CHECK(contains(big.render_plain(), " 1.5k/2.5M ETA "));

  // Even at its full length of 1 this bar still shows "estimating…".
  auto log_bar = logfacto_progress_bar(1, "Building index");
  log_bar.inc(1);
  CHECK(contains(log_bar.render_plain(), " 1/1 ETA estimating\u2026 [00:00:00]"));
  CHECK(contains(log_bar.render_plain(), "━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━ 1/1"));
}

TEST(nothing_is_drawn_without_a_terminal) {
  char path[] = "/tmp/morva_progress_XXXXXX";
  // mkstemp gives a regular file, which is not a terminal. Unlinking it leaves the descriptor
  // usable until it is closed.
  const int fd = mkstemp(path);
  CHECK(fd >= 0);
  unlink(path);
  with_stderr(fd, [] {
    auto a = linear_progress_bar(5, "Computing kernel");
    a.inc(5);
    a.finish();
    auto b = logfacto_progress_bar(5, "Building index");
    b.inc(2);  // released unfinished
  });
  // A size of zero shows that nothing was written, neither by finish() nor by the bar dropped
  // unfinished.
  CHECK_EQ(lseek(fd, 0, SEEK_END), 0);
  close(fd);
}

TEST(a_terminal_sees_coloured_frames_and_a_final_line) {
  // Fixing these variables makes colour depend only on the terminal, so the captured frames carry
  // escape codes.
  EnvScope env({{"TERM", "xterm"}, {"NO_COLOR", nullptr}, {"CLICOLOR", nullptr}, {"CLICOLOR_FORCE", nullptr}});
  const std::string out = capture_on_terminal([] {
    auto bar = linear_progress_bar(10, "Computing edges");
    for (int i = 0; i < 10; ++i) bar.inc(1);
    bar.finish();
  });
  // Each frame starts by returning the cursor to column 0.
  CHECK(out.rfind("\r", 0) == 0);
  CHECK(contains(out, "Computing edges"));
  // The builder's bar is 40 cells wide, and a full bar is all cyan.
  CHECK(contains(out, "\x1b[36m━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━\x1b[0m"));
  CHECK(contains(out, "10/10 ETA 0s"));
  // The terminal turns the final "\n" into "\r\n".
  CHECK(out.size() > 2 && out.substr(out.size() - 2) == "\r\n");
}

TEST(terminal_output_honours_no_color_and_clears_failed_bars) {
  EnvScope env({{"TERM", "xterm"}, {"NO_COLOR", "1"}, {"CLICOLOR", nullptr}, {"CLICOLOR_FORCE", nullptr}});
  const std::string out = capture_on_terminal([] {
    auto bar = logfacto_progress_bar(100, "Building index");
    bar.inc(7);
  });
  CHECK(contains(out, "Building index"));
  // With no ESC byte anywhere, blanking the line for a dropped bar uses no escape sequence either.
  CHECK(!contains(out, "\x1b"));
  // Released without finish: the line ends blanked and the cursor back at its start.
  CHECK(out.back() == '\r');
  CHECK(out.find('\n') == std::string::npos);
}
