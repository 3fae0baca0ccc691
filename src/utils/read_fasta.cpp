/*
 * Reads a whole file into memory, checks that it is well-formed UTF-8, then splits it into FASTA
 * records with the same line rules as the header describes. decode_at and is_unicode_whitespace
 * serve trim_unicode_whitespace, which assumes its input already passed is_valid_utf8; read_fasta
 * keeps that order by validating before parsing.
 */
#include "utils/read_fasta.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morva {

namespace {

Error os_error(int code) {
  return Error{std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"};
}

// Reads a file in one piece; size from fstat as a hint only (files can change or lie).
Result<std::string> read_whole_file(const std::string& path) {
  // A path with an embedded NUL would be cut short by c_str(), so it is refused first.
  if (path.find('\0') != std::string::npos) return Error{"file name contained an unexpected NUL byte"};
  int fd;
  do {
    // open is retried while a signal interrupts it; any other failure becomes an os_error.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return os_error(errno);

  std::string data;
  struct stat st {};
  // The reserve is only a size hint; the loop below reads until read() returns 0, whatever fstat
  // said.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size) + 1);
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      data.append(buffer, static_cast<size_t>(got));
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      const int code = errno;
      ::close(fd);
      return os_error(code);
    }
  }
  ::close(fd);
  return data;
}

// Decodes one code point of valid UTF-8 starting at s[i]; returns its byte length.
size_t decode_at(std::string_view s, size_t i, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  // The lead byte's high bits give the length, and the mask keeps its payload: for n = 2 it is
  // 0x1F, for n = 3 0x0F, for n = 4 0x07.
  const size_t n = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
  cp = b0 & (0xFF >> (n + 1));
  // There is no bounds or continuation check, so s must be valid UTF-8 from i onward.
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return n;
}

bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // C0 and C1 fall to the else branch because they could only start overlong two-byte forms;
    // bytes 80 to BF as a lead and F5 and up are refused there too.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3;
      // E0 80 80 would spell U+0000 in three bytes, so after E0 the second byte must be at least
      // A0.
      if (b0 == 0xE0) lo = 0xA0;  // overlong
      if (b0 == 0xED) hi = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4;
      if (b0 == 0xF0) lo = 0x90;  // overlong
      if (b0 == 0xF4) hi = 0x8F;  // past U+10FFFF
    } else {
      return false;
    }
    // A sequence cut short by the end of the input is invalid.
    if (n - i < len) return false;
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    if (b1 < lo || b1 > hi) return false;
    for (size_t k = 2; k < len; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if (b < 0x80 || b > 0xBF) return false;
    }
    i += len;
  }
  return true;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    char32_t cp;
    const size_t n = decode_at(text, begin, cp);
    if (!is_unicode_whitespace(cp)) break;
    begin += n;
  }
  size_t end = text.size();
  // Scanning back from the end stops at begin, so a text that is all white space ends with begin
  // == end and an empty view.
  while (end > begin) {
    // Step back to the start of the last code point (skip continuation bytes).
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    char32_t cp;
    decode_at(text, start, cp);
    if (!is_unicode_whitespace(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::vector<FastaRecord> parse_fasta(std::string_view text) {
  std::vector<FastaRecord> records;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t newline = text.find('\n', pos);
    if (newline == std::string_view::npos) newline = text.size();
    // Trimming also removes a '\r' left by CRLF line ends, since 0x0D counts as white space.
    const std::string_view line = trim_unicode_whitespace(text.substr(pos, newline - pos));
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
  // Validation runs before parse_fasta because trim_unicode_whitespace decodes without checks.
  if (!is_valid_utf8(data.value())) return Error{"stream did not contain valid UTF-8"};
  return parse_fasta(data.value());
}

}  // namespace morva
