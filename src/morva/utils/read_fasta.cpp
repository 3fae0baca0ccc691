/*
 * Splits FASTA text into (header, sequence) records by feeding each line to FastaParser::add_line,
 * which keeps the records and a first-line flag between calls. parse_fasta cuts in-memory text at
 * '\n', and read_fasta pulls lines from a FileReader; both hand back the parser's records by
 * moving them out.
 */
#include "morva/utils/read_fasta.hpp"

#include "morva/core/io/buffered_file.hpp"
#include "morva/core/text/utf8.hpp"

namespace morva {

namespace {

// U+FEFF in UTF-8, which some editors put at the start of a text file.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

void FastaParser::add_line(std::string_view raw) {
  // Only the very first line may lose a byte-order mark, and it is dropped before trimming.
  if (first_line_ && raw.starts_with(kByteOrderMark)) raw.remove_prefix(kByteOrderMark.size());
  // The flag clears even when the first line turns out blank, so a mark on any later line stays in
  // the text.
  first_line_ = false;
  const std::string_view line = text::trim_unicode_whitespace(raw);
  if (line.empty()) return;
  if (line.front() == '>') {
    records_.emplace_back(std::string(line.substr(1)), std::string());
  } else if (!records_.empty()) {
    records_.back().second.append(line);
  }
}

std::vector<FastaRecord> parse_fasta(std::string_view content) {
  FastaParser parser;
  size_t pos = 0;
  while (pos < content.size()) {
    size_t newline = content.find('\n', pos);
    // A last line without '\n' runs to the end of the content.
    if (newline == std::string_view::npos) newline = content.size();
    parser.add_line(content.substr(pos, newline - pos));
    // Stepping past the final '\n' makes pos equal to size(), so no empty trailing line is fed.
    pos = newline + 1;
  }
  return std::move(parser).records();
}

Result<std::vector<FastaRecord>> read_fasta(const std::string& path) {
  auto opened = FileReader::open_input(path);
  if (!opened) return Error{opened.error()};
  FileReader in = std::move(opened).value();
  FastaParser parser;
  std::string line;
  for (;;) {
    auto got = in.read_line(line);
    if (!got) return Error{got.error()};
    // A false value with no error means end of input.
    if (!got.value()) break;
    parser.add_line(line);
  }
  return std::move(parser).records();
}

}  // namespace morva
