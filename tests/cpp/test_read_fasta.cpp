/*
 * Checks FASTA parsing two ways, on a string with parse_fasta and on a temporary file with
 * read_fasta, and requires both to give the same records. It covers header and line rules,
 * white-space trimming, byte-order marks, error text for bad paths and malformed bytes, a real
 * fixture, and the UTF-8 validator.
 */
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "check.hpp"
#include "test_data.hpp"
#include "morva/core/text/utf8.hpp"
#include "morva/utils/read_fasta.hpp"

using namespace morva;

namespace {

// The process id in the name keeps test processes running at the same time from sharing a file.
// The temporary ofstream is flushed and closed at the end of its statement, so every byte is on
// disk before the path is returned.
std::filesystem::path write_temp(const std::string& name, const std::string& bytes) {
  auto path = std::filesystem::temp_directory_path() / ("morva_fasta_" + std::to_string(::getpid()) + "_" + name);
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

using Records = std::vector<FastaRecord>;

}  // namespace

// Headers are trimmed only around the outside, so text after '>' keeps its leading blank. Lines
// before the first header are dropped, and text with no header gives no records. Sequence lines
// are joined with nothing changed, so case, digits and ';' lines stay.
TEST(fasta_line_rules) {
  const struct {
    const char* what;
    std::string text;
    Records expected;
  } cases[] = {
      {"basic, no final newline", ">a\nAC\nGT\n>b\nTT", {{"a", "ACGT"}, {"b", "TT"}}},
      {"crlf", ">a\r\nAC\r\nGT\r\n>b\r\nTT", {{"a", "ACGT"}, {"b", "TT"}}},
      {"before first header dropped", "XX\nYY\n>a\nAC\n", {{"a", "AC"}}},
      {"blank and white lines", "\n>a\n   \n\t\nAC\n\n", {{"a", "AC"}}},
      {"header trimmed outside only", "  >name  \n> two words\nA\n", {{"name", ""}, {" two words", "A"}}},
      {"inner blank kept", ">a\nA C\n", {{"a", "A C"}}},
      {"empty header and sequence", ">\n>b\n", {{"", ""}, {"b", ""}}},
      {"no header", "ACGT\nTT\n", {}},
      {"empty", "", {}},
      {"case, digits, comments kept", ">a\nacGT\n;note\n1-2\n", {{"a", "acGT;note1-2"}}},
      // U+3000 ideographic space and U+00A0 no-break space trim; inside the line they stay.
      {"unicode white space", "\xE3\x80\x80>a\xC2\xA0\nA\xC2\xA0" "C\xE2\x80\xA8\n", {{"a", "A\xC2\xA0" "C"}}},
      {"lone carriage return line", ">a\n\r\nAC\r", {{"a", "AC"}}},
      // A byte-order mark (U+FEFF) is dropped at the start of the text only.
      {"byte-order mark", "\xEF\xBB\xBF>a\nAC\n", {{"a", "AC"}}},
      {"byte-order mark on a blank line", "\xEF\xBB\xBF\r\n>a\nAC\n", {{"a", "AC"}}},
      {"byte-order mark later", ">a\n\xEF\xBB\xBF" "AC\n", {{"a", "\xEF\xBB\xBF" "AC"}}},
  };
  for (const auto& c : cases) {
    // The comparison result is checked against true because the records type may not print in a
    // failure report.
    CHECK_EQ(parse_fasta(c.text) == c.expected, true);
    auto path = write_temp("lines", c.text);
    auto read = read_fasta(path.string());
    CHECK(read.ok());
    CHECK(read.value() == c.expected);
    std::filesystem::remove(path);
  }
}

TEST(fasta_read_errors) {
  // Open failures read as the system message followed by "(os error N)": 2 for a missing path and
  // 21 for a directory.
  auto missing = read_fasta("/nonexistent/morva/file.fasta");
  CHECK(!missing.ok());
  CHECK_EQ(missing.error(), std::string("No such file or directory (os error 2)"));
  auto dir = read_fasta("/tmp");
  CHECK_EQ(dir.error(), std::string("Is a directory (os error 21)"));
  // The length-3 constructor keeps the embedded NUL in the name, which is rejected with its own
  // message.
  CHECK_EQ(std::string(read_fasta(std::string("a\0b", 3)).error()), std::string("file name contained an unexpected NUL byte"));
  // Each sample is malformed in a different way: a 0xFF byte, an overlong two-byte form, an
  // encoded surrogate, a code point above the Unicode range, a sequence cut off at the end of the
  // file, and a NUL byte. All of them give the same message.
  for (std::string bad : {std::string(">a\n\xFF\n"), std::string(">a\xC0\x80"), std::string(">\xED\xA0\x80"),
                          std::string(">\xF4\x90\x80\x80"), std::string(">a\xE2\x82"),
                          std::string(">a\nAC\0GT\n", 9)}) {  // NUL: binary data, not text
    auto path = write_temp("bad", bad);
    CHECK_EQ(std::string(read_fasta(path.string()).error()), std::string("stream did not contain valid UTF-8"));
    std::filesystem::remove(path);
  }
}

TEST(fasta_reads_the_real_fixture) {
  auto read = read_fasta(test_data_path("small_3families_181.fasta"));
  CHECK(read.ok());
  CHECK_EQ(read.value().size(), 181u);
  // The header is everything after '>', blanks included, so the "family=" part stays in the name.
  CHECK_EQ(read.value().front().first, std::string("MYG_ESCGI family=globin"));
  CHECK_EQ(read.value().front().second.size(), 153u);
}

TEST(utf8_validation_accepts_every_well_formed_width) {
  // One character of each width from one to four bytes, ending on the largest four-byte form that
  // is allowed.
  CHECK(morva::text::is_valid_utf8("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"));
  // A continuation byte with no lead byte.
  CHECK(!morva::text::is_valid_utf8("\x80"));
  CHECK(!morva::text::is_valid_utf8("\xE0\x9F\xBF"));  // overlong three-byte form
  CHECK(!morva::text::is_valid_utf8("\xF0\x8F\xBF\xBF"));  // overlong four-byte form
}
