// Template parsing and line rendering of the progress bars.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "morva/core/errors.hpp"
#include "morva/core/progress/render.hpp"

namespace morva::progress_detail {

namespace {

// Reports a malformed template through internal_error, quoting the whole template and the reason;
// callers rely on it not returning.
[[noreturn]] void refuse(std::string_view tmpl, const char* why) {
  internal_error("invalid progress bar template \"" + std::string(tmpl) + "\": " + why);
}

// ANSI parameters of one style word; unknown words add nothing.
const char* sgr_of(std::string_view word) {
  // Maps each style word to its SGR parameter; the search is linear, so the first entry with a
  // matching name wins.
  static constexpr std::pair<const char*, const char*> kWords[] = {
      {"black", "30"},      {"red", "31"},         {"green", "32"},      {"yellow", "33"},
      {"blue", "34"},       {"magenta", "35"},     {"cyan", "36"},       {"white", "37"},
      {"on_black", "40"},   {"on_red", "41"},      {"on_green", "42"},   {"on_yellow", "43"},
      {"on_blue", "44"},    {"on_magenta", "45"},  {"on_cyan", "46"},    {"on_white", "47"},
      {"bold", "1"},        {"dim", "2"},          {"italic", "3"},      {"underlined", "4"},
      {"blink", "5"},       {"reverse", "7"},      {"hidden", "8"},
  };
  for (const auto& [name, code] : kWords)
    if (word == name) return code;
  return nullptr;
}

// Joins the codes of a dot-separated chain with ';'. Empty or unknown words are skipped, so
// "cyan..bogus.dim" gives "36;2" and an empty chain gives "".
std::string parse_style(std::string_view chain) {
  std::string sgr;
  size_t start = 0;
  // The `<=` lets the last word, after the final dot or with no dot at all, be looked up; find's
  // npos is clamped to the end of the chain.
  while (start <= chain.size()) {
    const size_t dot = std::min(chain.find('.', start), chain.size());
    if (const char* code = sgr_of(chain.substr(start, dot - start))) {
      if (!sgr.empty()) sgr += ';';
      sgr += code;
    }
    start = dot + 1;
  }
  return sgr;
}

bool is_key_char(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// body is the text between the braces. The key is everything before the first colon and must be
// non-empty letters, digits or underscores.
Piece parse_field(std::string_view tmpl, std::string_view body) {
  Piece p;
  p.literal = false;
  const size_t colon = body.find(':');
  p.text = std::string(body.substr(0, colon));
  if (p.text.empty() || !std::all_of(p.text.begin(), p.text.end(), is_key_char)) refuse(tmpl, "bad field key");
  if (colon == std::string_view::npos) return p;
  std::string_view format = body.substr(colon + 1);
  size_t i = 0;
  // The order is fixed: alignment, then digits, then '!', then the dotted style; anything else
  // left over is refused.
  if (i < format.size() && (format[i] == '<' || format[i] == '^' || format[i] == '>')) p.align = format[i++];
  while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
    p.has_width = true;
    p.width = p.width * 10 + static_cast<size_t>(format[i++] - '0');
    // The limit is checked after every digit, so the accumulation cannot overflow.
    if (p.width > 10000) refuse(tmpl, "field width too large");
  }
  if (i < format.size() && format[i] == '!') {
    p.truncate = true;
    ++i;
  }
  if (i < format.size()) {
    if (format[i] != '.') refuse(tmpl, "bad field format");
    const std::string_view styles = format.substr(i + 1);
    // For "cyan/white.dim", sgr becomes "36" and alt_sgr becomes "37;2".
    const size_t slash = styles.find('/');
    p.sgr = parse_style(styles.substr(0, slash));
    if (slash != std::string_view::npos) p.alt_sgr = parse_style(styles.substr(slash + 1));
  }
  return p;
}

// Terminal columns of UTF-8 text: one per code point (the bars' own characters are all
// single-width).
size_t columns_of(std::string_view s) {
  size_t n = 0;
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx).
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// The longest prefix of `s` that fits in `cols` columns, cut at a code point boundary.
std::string_view prefix_columns(std::string_view s, size_t cols) {
  size_t seen = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      // Stops at the lead byte of code point cols+1, so the continuation bytes of the last kept
      // code point stay in the prefix.
      if (seen == cols) return s.substr(0, i);
      ++seen;
    }
  }
  return s;
}

std::string repeat(const std::string& s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// sgr points at a Piece's style string or at kNoStyle, so it must outlive the builder; this holds
// for the style passed to render_line.
struct Segment {
  std::string text;
  const std::string* sgr;
};

class LineBuilder {
 public:
  void add(std::string text, const std::string& sgr) { segments_.push_back({std::move(text), &sgr}); }

  Line finish(bool colours, size_t max_columns) const {
    Line line;
    // A zero limit means no limit. Otherwise each segment is charged its columns until the budget
    // runs out, and later segments are dropped.
    size_t budget = max_columns == 0 ? SIZE_MAX : max_columns;
    for (const auto& seg : segments_) {
      if (budget == 0) break;
      std::string_view text = seg.text;
      size_t cols = columns_of(text);
      if (cols > budget) {
        text = prefix_columns(text, budget);
        cols = budget;
      }
      budget -= cols;
      line.columns += cols;
      // Empty text is skipped so it emits no escape pair. With colours, each styled segment is
      // closed by a reset so its style does not run into the next segment.
      if (text.empty()) continue;
      const bool styled = colours && !seg.sgr->empty();
      if (styled) line.text += "\x1b[" + *seg.sgr + "m";
      line.text += text;
      if (styled) line.text += "\x1b[0m";
    }
    return line;
  }

 private:
  std::vector<Segment> segments_;
};

std::string pad(std::string text, const Piece& p) {
  const size_t cols = columns_of(text);
  if (!p.has_width) return text;
  // Width counts code points, and longer text is kept whole unless '!' asks for a cut. With '^'
  // and a gap of 5, two spaces go left and three go right.
  if (cols > p.width) return p.truncate ? std::string(prefix_columns(text, p.width)) : text;
  const size_t gap = p.width - cols;
  switch (p.align) {
    case '>': return std::string(gap, ' ') + text;
    case '^': return std::string(gap / 2, ' ') + text + std::string(gap - gap / 2, ' ');
    default: return text + std::string(gap, ' ');
  }
}

// Shared empty style for literal text.
const std::string kNoStyle;

}  // namespace

std::vector<Piece> parse_template(std::string_view tmpl) {
  std::vector<Piece> pieces;
  std::string literal;
  for (size_t i = 0; i < tmpl.size();) {
    const char c = tmpl[i];
    if (c == '{' || c == '}') {
      // Doubled braces are checked first, so "}}" is a literal and never a stray close.
      if (i + 1 < tmpl.size() && tmpl[i + 1] == c) {  // "{{" and "}}" stand for one brace
        literal += c;
        i += 2;
        continue;
      }
      if (c == '}') refuse(tmpl, "stray '}'");
      const size_t close = tmpl.find('}', i + 1);
      if (close == std::string_view::npos) refuse(tmpl, "unclosed '{'");
      const std::string_view body = tmpl.substr(i + 1, close - i - 1);
      // A '{' before the matching '}' is refused rather than read as the start of a field.
      if (body.find('{') != std::string_view::npos) refuse(tmpl, "nested '{'");
      // Pending literal text is flushed before the field so the pieces keep template order.
      if (!literal.empty()) pieces.push_back(Piece{.literal = true, .text = std::move(literal)});
      literal.clear();
      pieces.push_back(parse_field(tmpl, body));
      i = close + 1;
      continue;
    }
    literal += c;
    ++i;
  }
  if (!literal.empty()) pieces.push_back(Piece{.literal = true, .text = std::move(literal)});
  return pieces;
}

Style default_style(std::string_view tmpl, std::string_view bar_chars) {
  Style s;
  s.pieces = parse_template(tmpl);
  // Split the bar characters into code points: filled, head, empty.
  size_t k = 0;
  // Reads code points by their lead byte plus the continuation bytes that follow it; characters
  // after the third are ignored.
  for (size_t i = 0; i < bar_chars.size() && k < 3;) {
    size_t len = 1;
    while (i + len < bar_chars.size() && (static_cast<unsigned char>(bar_chars[i + len]) & 0xC0) == 0x80) ++len;
    s.bar_chars[k++] = std::string(bar_chars.substr(i, len));
    i += len;
  }
  if (k != 3) internal_error("progress bar characters must be three: filled, head, empty");
  s.spinner_frames = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
  s.spinner_done = "⠿";
  return s;
}

Line render_line(const Style& style, const LineState& st, bool colours, size_t max_columns) {
  LineBuilder b;
  const BarView& v = st.view;
  for (const Piece& p : style.pieces) {
    if (p.literal) {
      b.add(p.text, kNoStyle);
      continue;
    }
    const auto custom = std::find_if(style.custom_fields.begin(), style.custom_fields.end(),
                                     [&](const auto& f) { return f.first == p.text; });
    // Custom fields are looked up before the built-in keys, so a custom field can shadow "bar",
    // "pos" or any other built-in.
    if (custom != style.custom_fields.end()) {
      b.add(pad(custom->second(v), p), p.sgr);
    } else if (p.text == "bar") {
      const size_t width = p.has_width ? p.width : 20;
      // An empty bar counts as complete; a position past the length fills it.
      double fraction = v.len == 0 ? 1.0 : static_cast<double>(v.pos) / static_cast<double>(v.len);
      fraction = std::clamp(fraction, 0.0, 1.0);
      // Example: width 40, pos 1 and len 3 give a fill of 13.33, so 13 filled cells, one head and
      // 26 empty; pos 3 of 10 fills exactly 12, so no head and 28 empty.
      const double fill = fraction * static_cast<double>(width);
      const auto filled = static_cast<size_t>(std::floor(fill));
      // The head marks a partly done cell.
      const size_t head = (filled < width && fill > static_cast<double>(filled)) ? 1 : 0;
      b.add(repeat(style.bar_chars[0], filled) + repeat(style.bar_chars[1], head), p.sgr);
      // The empty part is its own segment so it takes alt_sgr.
      b.add(repeat(style.bar_chars[2], width - filled - head), p.alt_sgr);
    } else {
      std::string text;
      if (p.text == "spinner") {
        // A finished bar shows spinner_done. Otherwise the tick cycles through the frames, of
        // which the default style has 10.
        text = st.finished || style.spinner_frames.empty()
                   ? style.spinner_done
                   : style.spinner_frames[st.spinner_tick % style.spinner_frames.size()];
      } else if (p.text == "msg") {
        text = std::string(st.msg);
      } else if (p.text == "pos") {
        text = std::to_string(v.pos);
      } else if (p.text == "len") {
        text = std::to_string(v.len);
      } else if (p.text == "eta") {
        text = linear_eta(v);
      }  // unknown keys render empty
      b.add(pad(std::move(text), p), p.sgr);
    }
  }
  return b.finish(colours, max_columns);
}

bool colours_wanted(bool is_terminal, const char* no_color, const char* clicolor, const char* clicolor_force,
                    const char* term) {
  // A non-empty CLICOLOR_FORCE other than "0" wins even off a terminal. Off a terminal with
  // CLICOLOR_FORCE unset, the answer is false whatever TERM says.
  if (clicolor_force && *clicolor_force && std::strcmp(clicolor_force, "0") != 0) return true;
  if (!is_terminal) return false;
  if (no_color && *no_color) return false;
  if (clicolor && std::strcmp(clicolor, "0") == 0) return false;
  // An unset TERM means no colours.
  return term && std::strcmp(term, "dumb") != 0;
}

}  // namespace morva::progress_detail
