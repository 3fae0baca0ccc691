// Structure input cannot make the aligner misbehave: coordinates that are not plain numbers
// within the PDB format's range are refused when the file is read, and the cutoff searches
// of the aligner end after a number of steps that does not depend on the coordinates.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "check.hpp"
#include "morva/kernels/usalign/kernel.hpp"
#include "morva/kernels/usalign/pdb_structure.hpp"
#include "morva/kernels/usalign/tm_score.hpp"
#include "temp_dir.hpp"
#include "watchdog.hpp"

namespace {

// A C-alpha-only chain of n residues; coordinate fields are given as text.
std::string ca_file(const std::vector<std::string>& fields) {
  std::string text;
  for (std::size_t i = 0; i * 3 < fields.size(); ++i) {
    char line[96];
    std::snprintf(line, sizeof line, "ATOM  %5zu  CA  ALA A%4zu    %8s%8s%8s  1.00  0.00           C\n", i + 1,
                  i + 1, fields[3 * i].c_str(), fields[3 * i + 1].c_str(), fields[3 * i + 2].c_str());
    text += line;
  }
  return text;
}

std::string coordinate(double v) {
  char out[32];
  std::snprintf(out, sizeof out, "%.3f", v);
  return out;
}

// Ten residues on a gentle helix, scaled so that coordinates reach +-extent.
std::vector<std::string> helix_fields(int n, double extent, double phase) {
  std::vector<std::string> f;
  for (int i = 0; i < n; ++i) {
    const double a = phase + i * 1.745;
    const double z = -extent + 2.0 * extent * i / (n - 1);
    f.push_back(coordinate(std::clamp(extent * std::cos(a), -999.999, 9999.999)));
    f.push_back(coordinate(std::clamp(extent * std::sin(a), -999.999, 9999.999)));
    f.push_back(coordinate(std::clamp(z, -999.999, 9999.999)));
  }
  return f;
}

}  // namespace

TEST(coordinates_outside_the_pdb_range_are_refused) {
  morva_test::TempDir dir;
  struct Case {
    const char* field;
    bool accepted;
  };
  const Case cases[] = {
      {"nan", false},      {"-nan", false},     {"inf", false},      {"-inf", false},   {"1e308", false},
      {"0x1p1000", false}, {"99999.99", false}, {"10000.00", false}, {"-1000.00", false}, {"1.5e2", false},
      {"", false},         {"12.3.4", false},   {"-", false},        {"1 2", false},    {"9999.999", true},
      {"-999.999", true},  {"0", true},         {"-0.5", true},      {"42.", true},     {".5", true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> fields = helix_fields(5, 10.0, 0.0);
    fields[7] = c.field;  // y of the third residue
    const std::string path = dir.file("c.pdb");
    morva_test::write_bytes(path, ca_file(fields));
    const auto loaded = morva::PdbStructure::load(path);
    CHECK_EQ(loaded.ok(), c.accepted);
    if (!c.accepted)
      CHECK_EQ(loaded.error(), "failed to load PDB: " + path + " (line 3: y coordinate '" +
                                   std::string(8 - std::string(c.field).size(), ' ') + c.field +
                                   "' is not a number from -999.999 to 9999.999)");
  }
  // Atoms that are not kept (not C-alpha, or of a later chain) are not read.
  std::string text = ca_file(helix_fields(5, 10.0, 0.0));
  text += "ATOM      9  CB  ALA A   5         nan     inf   1e308  1.00  0.00           C\n";
  const std::string path = dir.file("other_atoms.pdb");
  morva_test::write_bytes(path, text);
  CHECK(morva::PdbStructure::load(path).ok());
}

TEST(relaxed_cutoff_is_the_first_grid_step_letting_three_in) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  struct Case {
    std::vector<double> d2;
    double base;
    bool on_squares;
    double expected;
  };
  const Case cases[] = {
      {{1, 2, 3, 100}, 4.0, true, 4.0},        // three already pass
      {{1, 2, 30, 100}, 4.0, true, 30.0},      // 4 + 0.5 * 52 = 30 passes (<=)
      {{1, 2, 30.1, 100}, 4.0, true, 30.5},
      {{1, 2, 36, 100}, 4.0, false, 6.5},      // distances: 6.5^2 > 36, 6^2 is not < 36
      {{1, 2, 35.9, 100}, 4.0, false, 6.0},
      {{1, 2, 1e9, 3e8}, 4.0, true, 3e8},      // far pairs: one step count, no stepping
      {{1, 2, nan, 50}, 4.0, true, 50.0},      // NaN is never let in
      {{1, 2, nan, inf}, 4.0, true, 4.0},      // no finite cutoff helps: the base
      {{100, 200, 300}, 4.0, true, 4.0},       // three pairs or fewer: the base
  };
  std::vector<double> scratch;
  for (const auto& c : cases)
    CHECK_EQ(morva::usalign::relaxed_cutoff(c.d2.data(), static_cast<int>(c.d2.size()), c.base, c.on_squares,
                                            scratch),
             c.expected);
}

TEST(extreme_but_valid_structures_align) {
  // Coordinates at the ends of the PDB range: pairs are up to ~17,000 apart, which once made
  // the cutoff searches step for minutes.
  morva_test::TempDir dir;
  morva_test::Watchdog watchdog("extreme_but_valid_structures_align", std::chrono::seconds(60));
  struct Case {
    double extent_a, extent_b;
  };
  const Case cases[] = {{9999.999, 9999.999}, {9999.999, 10.0}, {999.999, 9999.999}};
  for (const auto& c : cases) {
    const std::string pa = dir.file("a.pdb"), pb = dir.file("b.pdb");
    morva_test::write_bytes(pa, ca_file(helix_fields(30, c.extent_a, 0.0)));
    morva_test::write_bytes(pb, ca_file(helix_fields(25, c.extent_b, 2.0)));
    auto a = morva::PdbStructure::load(pa), b = morva::PdbStructure::load(pb);
    CHECK(a.ok() && b.ok());
    for (const bool fast : {true, false}) {
      const float d = morva::USAlignKernel{fast, 0}.call(a.value(), b.value());
      CHECK(d >= 0.0f && d <= 1.0f);
    }
  }
}
