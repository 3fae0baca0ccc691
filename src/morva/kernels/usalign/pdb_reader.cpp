#include "morva/kernels/usalign/pdb_reader.hpp"

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "morva/core/io/buffered_file.hpp"

namespace morva::usalign {
namespace {

// Any bytes; lines cut at a length no PDB record reaches.
constexpr LineRules kLineRules{.utf8 = false, .max_length = 1024};

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Record name of a line: the first six columns without trailing blanks.
std::string_view record_name(const std::string& line) {
  return trimmed(std::string_view(line).substr(0, 6));
}

bool parse_coordinate(const std::string& line, std::size_t col, double& out) {
  char field[9];
  std::memcpy(field, line.data() + col, 8);
  field[8] = '\0';
  char* end = nullptr;
  out = std::strtod(field, &end);
  if (end == field) return false;
  while (*end == ' ') ++end;
  return *end == '\0';
}

struct ResidueLetter {
  const char* name;
  char letter;
};

constexpr ResidueLetter kLetters[] = {
    {"ALA", 'A'}, {"ARG", 'R'}, {"ASN", 'N'}, {"ASP", 'D'}, {"CYS", 'C'}, {"GLN", 'Q'},
    {"GLU", 'E'}, {"GLY", 'G'}, {"HIS", 'H'}, {"ILE", 'I'}, {"LEU", 'L'}, {"LYS", 'K'},
    {"MET", 'M'}, {"PHE", 'F'}, {"PRO", 'P'}, {"SER", 'S'}, {"THR", 'T'}, {"TRP", 'W'},
    {"TYR", 'Y'}, {"VAL", 'V'}, {"MSE", 'M'}, {"SEC", 'U'}, {"PYL", 'O'}, {"ASX", 'B'},
    {"GLX", 'Z'}, {"UNK", 'X'},
    // Nucleotides, RNA and DNA names.
    {"A", 'a'},   {"C", 'c'},   {"G", 'g'},   {"U", 'u'},   {"T", 't'},   {"I", 'i'},
    {"DA", 'a'},  {"DC", 'c'},  {"DG", 'g'},  {"DT", 't'},  {"DU", 'u'},  {"DI", 'i'},
};

}  // namespace

char residue_letter(const std::string& name) {
  const std::string_view n = trimmed(name);
  for (const auto& entry : kLetters)
    if (n == entry.name) return entry.letter;
  return 'X';
}

bool is_nucleotide(const std::string& name) {
  const char c = residue_letter(name);
  return c >= 'a' && c <= 'z';
}

Result<ChainTrace> read_first_chain(const std::string& path, std::string_view atom_name) {
  const std::string_view wanted = trimmed(atom_name);
  ChainTrace trace;
  auto opened = FileReader::open_input(path);
  if (!opened) return Error{opened.error()};
  FileReader in = std::move(opened).value();
  std::string line;
  char chain_id = 0;
  std::string last_residue;  // residue number and insertion code of the last kept atom
  for (;;) {
    auto got = in.read_line(line, kLineRules);
    if (!got) return Error{got.error()};
    if (!got.value()) break;
    const std::string_view record = record_name(line);
    if (record == "ENDMDL" || record == "END") break;
    if (record == "MODEL" && !trace.ca.empty()) break;
    if (record == "TER") {
      if (!trace.ca.empty()) break;
      continue;
    }
    if (record != "ATOM" || line.size() < 54) continue;
    if (trimmed(std::string_view(line).substr(12, 4)) != wanted) continue;
    const char chain = line[21];
    if (!trace.ca.empty() && chain != chain_id) break;
    std::string residue = line.substr(22, 5);  // residue number and insertion code
    if (!trace.ca.empty() && residue == last_residue) continue;  // another alternate location
    Vec3 p;
    if (!parse_coordinate(line, 30, p.x) || !parse_coordinate(line, 38, p.y) ||
        !parse_coordinate(line, 46, p.z))
      continue;
    if (trace.ca.size() >= kMaxChainLength) return Error{"chain too long"};
    const std::string name = line.substr(17, 3);
    chain_id = chain;
    last_residue = std::move(residue);
    trace.ca.push_back(p);
    const char letter = residue_letter(name);
    const bool nucleotide = letter >= 'a' && letter <= 'z';
    trace.seq.push_back(nucleotide ? static_cast<char>(letter - 'a' + 'A') : letter);
    trace.mol_type += nucleotide ? 1 : -1;
  }
  if (auto s = in.verify_rest(); !s) return Error{s.error()};
  return trace;
}

}  // namespace morva::usalign
