#include "morva/kernels/usalign/pdb_reader.hpp"

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace morva::usalign {
namespace {

// Any bytes but NUL; lines cut at a length no PDB record reaches, and refused when far
// longer still, as in an input that is not a PDB file and may never end.
constexpr LineRules kLineRules{.utf8 = false, .max_length = 1024, .refuse_length = 1 << 16};

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Record name of a line: the first six columns without trailing blanks.
std::string_view record_name(const std::string& line) {
  return trimmed(std::string_view(line).substr(0, 6));
}

// A coordinate field (columns 31-38, 39-46 or 47-54, format 8.3f): blanks, an optional
// minus sign, digits with at most one decimal point, blanks. Anything else, and values
// outside what the format can print, are refused, so every coordinate that reaches the
// aligner is a finite number of modest size.
bool parse_coordinate(std::string_view field, double& out) {
  std::size_t k = 0;
  while (k < field.size() && field[k] == ' ') ++k;
  const std::size_t begin = k;
  if (k < field.size() && field[k] == '-') ++k;
  bool digits = false, point = false;
  for (; k < field.size() && field[k] != ' '; ++k) {
    if (field[k] >= '0' && field[k] <= '9') {
      digits = true;
    } else if (field[k] == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  const std::size_t end = k;
  while (k < field.size() && field[k] == ' ') ++k;
  if (!digits || k != field.size()) return false;
  char text[16];
  std::memcpy(text, field.data() + begin, end - begin);
  text[end - begin] = '\0';
  out = std::strtod(text, nullptr);
  return out >= kMinCoordinate && out <= kMaxCoordinate;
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

Result<ChainTrace> read_first_chain(FileReader& in, std::string_view atom_name) {
  const std::string_view wanted = trimmed(atom_name);
  ChainTrace trace;
  std::string line;
  char chain_id = 0;
  std::string last_residue;  // residue number and insertion code of the last kept atom
  std::size_t line_number = 0;
  for (;;) {
    auto got = in.read_line(line, kLineRules);
    if (!got) return Error{got.error()};
    if (!got.value()) break;
    ++line_number;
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
    double* const xyz[3] = {&p.x, &p.y, &p.z};
    for (int axis = 0; axis < 3; ++axis) {
      const std::string_view field = std::string_view(line).substr(30 + 8 * axis, 8);
      if (!parse_coordinate(field, *xyz[axis]))
        return Error{"line " + std::to_string(line_number) + ": " + "xyz"[axis] + " coordinate '" +
                     std::string(field) + "' is not a number from -999.999 to 9999.999"};
    }
    if (trace.ca.size() >= kMaxChainLength) return Error{"chain too long"};
    const std::string name = line.substr(17, 3);
    chain_id = chain;
    last_residue = std::move(residue);
    trace.ca.push_back(p);
    trace.resnum.push_back(std::atoi(line.substr(22, 4).c_str()));
    const char letter = residue_letter(name);
    const bool nucleotide = letter >= 'a' && letter <= 'z';
    trace.seq.push_back(nucleotide ? static_cast<char>(letter - 'a' + 'A') : letter);
    trace.mol_type += nucleotide ? 1 : -1;
  }
  if (auto s = in.verify_rest(); !s) return Error{s.error()};
  return trace;
}

}  // namespace morva::usalign
