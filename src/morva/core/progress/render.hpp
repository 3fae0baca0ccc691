// The line renderer behind `ProgressMeter`: template parsing, field values and ANSI
// styling. Kept apart from the drawing thread so that a line can be rendered and checked
// without a terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morva::progress_detail {

// What a field sees of its bar at one redraw.
struct BarView {
  uint64_t pos = 0;
  uint64_t len = 0;
  double elapsed = 0.0;  // seconds since the bar started
};

using FieldFn = std::function<std::string(const BarView&)>;

// One "{key:format}" of a template, or a run of literal text. The format is
// [<^>][width][!][.style[.style...]][/style[.style...]]: alignment, minimum width (the
// bar's length for "bar"), truncation to that width, the style, and for "bar" the style
// of its empty part.
struct Piece {
  bool literal = true;
  std::string text;  // literal text, or the field key
  char align = '<';
  size_t width = 0;
  bool has_width = false;
  bool truncate = false;
  std::string sgr;      // ANSI parameters of the style, e.g. "37;2"
  std::string alt_sgr;  // same for the alternative style
};

// Parses a template; a malformed one (an unclosed or stray brace, an empty key, a bad
// format) is an internal error naming the template.
std::vector<Piece> parse_template(std::string_view tmpl);

struct Style {
  std::vector<Piece> pieces;
  std::string bar_chars[3];  // filled, head, empty
  std::vector<std::pair<std::string, FieldFn>> custom_fields;
  std::vector<std::string> spinner_frames;
  std::string spinner_done;
};

// Spinner frames and the frame a finished bar keeps.
Style default_style(std::string_view tmpl, std::string_view bar_chars);

struct LineState {
  BarView view;
  std::string_view msg;
  uint64_t spinner_tick = 0;
  bool finished = false;
};

// One rendered line and its width in terminal columns.
struct Line {
  std::string text;
  size_t columns = 0;
};

// Renders a line; with `colours` the styled pieces get their ANSI sequences; a nonzero
// `max_columns` cuts the visible text to that many columns.
Line render_line(const Style& style, const LineState& state, bool colours, size_t max_columns = 0);

// Colour decision for standard error from the usual switches: CLICOLOR_FORCE (set and not
// "0") forces colours on; otherwise they need a terminal, no NO_COLOR (set, non-empty),
// no CLICOLOR=0, and a TERM other than "dumb". Null means unset.
bool colours_wanted(bool is_terminal, const char* no_color, const char* clicolor, const char* clicolor_force,
                    const char* term);

// The renderer's own remaining-time estimate for "{eta}".
std::string linear_eta(const BarView& view);

// Seconds as "12s", "3m 05s" or "2h 07m", rounded by the format.
std::string remaining_fmt(double seconds);

}  // namespace morva::progress_detail
