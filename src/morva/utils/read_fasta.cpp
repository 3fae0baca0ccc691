#include "morva/utils/read_fasta.hpp"

#include "morva/core/io/buffered_file.hpp"
#include "morva/core/text/utf8.hpp"

namespace morva {

namespace {

Result<std::string> read_whole_file(const std::string& path) {
  auto reader = FileReader::open(path);
  if (!reader) return Error{reader.error()};
  std::string data;
  for (;;) {
    auto got = reader.value().read_until_newline(data);
    if (!got) return Error{got.error()};
    if (got.value() == 0) return data;
  }
}

}  // namespace

std::vector<FastaRecord> parse_fasta(std::string_view content) {
  std::vector<FastaRecord> records;
  size_t pos = 0;
  while (pos < content.size()) {
    size_t newline = content.find('\n', pos);
    if (newline == std::string_view::npos) newline = content.size();
    const std::string_view line = text::trim_unicode_whitespace(content.substr(pos, newline - pos));
    pos = newline + 1;
    if (line.empty()) continue;
    if (line.front() == '>') {
      records.emplace_back(std::string(line.substr(1)), std::string());
    } else if (!records.empty()) {
      records.back().second.append(line);
    }
  }
  return records;
}

Result<std::vector<FastaRecord>> read_fasta(const std::string& path) {
  Result<std::string> data = read_whole_file(path);
  if (!data) return Error{data.error()};
  if (!text::is_valid_utf8(data.value())) return Error{"stream did not contain valid UTF-8"};
  return parse_fasta(data.value());
}

}  // namespace morva
