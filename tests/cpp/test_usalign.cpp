/*
 * Tests the structure-alignment parts one at a time: rigid superposition, secondary-structure
 * assignment, gap-penalised dynamic programming, the PDB reader and loader, records shared between
 * structure copies, the C wrapper's status codes, forced fast mode, scoring on viewed coordinate
 * arrays, and how a status and two scores become a distance. Synthetic chains come from an ideal
 * helix or a random walk. Some are written as CA-only PDB files; others are read from test data.
 * Each result is checked against a closed-form answer or a plain re-implementation of the same
 * rule.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "check.hpp"
#include "morva/kernels/usalign/dynamic_programming.hpp"
#include "morva/kernels/usalign/kabsch.hpp"
#include "morva/kernels/usalign/kernel.hpp"
#include "morva/kernels/usalign/pdb_reader.hpp"
#include "morva/kernels/usalign/record.hpp"
#include "morva/kernels/usalign/secondary_structure.hpp"
#include "morva/kernels/usalign/tm_score.hpp"
#include "morva/kernels/usalign/wrapper.hpp"
#include "test_data.hpp"

using morva::usalign::Transform;
using morva::usalign::Vec3;

namespace {

// Radius 2.3, a turn of 100 degrees and a rise of 1.5 per point, so the shape is the same for
// every n.
std::vector<Vec3> ideal_helix(int n) {
  std::vector<Vec3> p;
  for (int i = 0; i < n; ++i) {
    const double a = i * 100.0 * M_PI / 180.0;
    p.push_back({2.3 * std::cos(a), 2.3 * std::sin(a), 1.5 * i});
  }
  return p;
}

// Each step is a normal random direction rescaled to length 3.8, so consecutive points are exactly
// 3.8 apart. A fixed seed gives the same chain on every run. For n of 0 or 1 only the origin is
// returned.
std::vector<Vec3> random_walk(int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> g(0.0, 1.0);
  std::vector<Vec3> p{{0, 0, 0}};
  while (static_cast<int>(p.size()) < n) {
    double dx = g(gen), dy = g(gen), dz = g(gen);
    const double s = 3.8 / std::sqrt(dx * dx + dy * dy + dz * dz);
    p.push_back({p.back().x + dx * s, p.back().y + dy * s, p.back().z + dz * s});
  }
  return p;
}

std::string write_ca_file(const std::string& name, const std::vector<Vec3>& ca) {
  // The process id in the name keeps parallel runs from overwriting each other's files. The caller
  // removes the file.
  const std::string path = "/tmp/morva_usalign_" + std::to_string(::getpid()) + "_" + name;
  std::FILE* f = std::fopen(path.c_str(), "w");
  for (std::size_t i = 0; i < ca.size(); ++i)
    std::fprintf(f, "ATOM  %5zu  CA  ALA A%4zu    %8.3f%8.3f%8.3f  1.00  0.00           C\n", (i + 1) % 100000,
                 (i + 1) % 10000, ca[i].x, ca[i].y, ca[i].z);
  std::fclose(f);
  return path;
}

}  // namespace

TEST(superposition_recovers_a_rigid_motion) {
  // Rotation about (1, 2, 3) by 0.7 rad, then a shift; superposing the moved points back
  // onto the originals must leave no residual.
  const auto ref = random_walk(12, 1);
  // A unit quaternion: cos of half the angle, then sin of half the angle times the axis (1, 2, 3)
  // divided by its length, sqrt(14).
  const double q[4] = {std::cos(0.35), std::sin(0.35) / std::sqrt(14.0), 2 * std::sin(0.35) / std::sqrt(14.0),
                       3 * std::sin(0.35) / std::sqrt(14.0)};
  Transform motion;
  const double w = q[0], x = q[1], y = q[2], z = q[3];
  // The rotation matrix of that quaternion, filled into motion.rot before the shift is set.
  const double r[3][3] = {{w * w + x * x - y * y - z * z, 2 * (x * y - w * z), 2 * (x * z + w * y)},
                          {2 * (x * y + w * z), w * w - x * x + y * y - z * z, 2 * (y * z - w * x)},
                          {2 * (x * z - w * y), 2 * (y * z + w * x), w * w - x * x - y * y + z * z}};
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) motion.rot[a][b] = r[a][b];
  motion.shift[0] = 5, motion.shift[1] = -7, motion.shift[2] = 11;
  std::vector<Vec3> moved;
  for (const auto& p : ref) moved.push_back(motion.apply(p));
  // Prefixes of 12, 3, 2 and 1 points. Below three points the best rotation is not unique, but any
  // of them must still leave a zero residual.
  for (std::size_t n : {std::size_t{12}, std::size_t{3}, std::size_t{2}, std::size_t{1}}) {
    Transform back;
    const double residual = morva::usalign::superpose(moved.data(), ref.data(), n, back);
    CHECK(residual < 1e-9);
    for (std::size_t k = 0; k < n; ++k) CHECK(morva::usalign::dist2(back.apply(moved[k]), ref[k]) < 1e-12);
  }
}

TEST(superposition_is_optimal_also_for_degenerate_sets) {
  // The returned residual is the real one, and no small extra rotation of the result
  // lowers it: for noisy sets, and for collinear, planar, coincident and two-point sets
  // where the best rotation is not unique.
  auto residual = [](const std::vector<Vec3>& m, const std::vector<Vec3>& f, const Transform& t) {
    double sum = 0.0;
    for (std::size_t k = 0; k < m.size(); ++k) sum += morva::usalign::dist2(t.apply(m[k]), f[k]);
    return sum;
  };
  std::mt19937 gen(7);
  std::normal_distribution<double> noise(0.0, 0.7);
  std::vector<std::pair<std::vector<Vec3>, std::vector<Vec3>>> sets;
  for (int n : {4, 9, 40}) {
    auto a = random_walk(n, 10 + n), b = a;
    // A quarter turn about z, (x, y) to (y, -x), a shift of 3 in z, and noise with standard
    // deviation 0.7, so no fit is exact.
    for (auto& p : b) p = {p.y + noise(gen), -p.x + noise(gen), p.z + 3.0 + noise(gen)};
    sets.push_back({a, b});
  }
  std::vector<Vec3> line, line2, plane, plane2, same, same2;
  for (int i = 0; i < 6; ++i) {
    line.push_back({1.5 * i, 0, 0}), line2.push_back({0, 0, -1.5 * i + 2});
    plane.push_back({1.0 * i, (i % 3) * 2.0, 0}), plane2.push_back({(i % 3) * 2.0, 0, 1.0 * i});
    same.push_back({1, 2, 3}), same2.push_back({-4, 5, 6});
  }
  sets.push_back({line, line2});
  sets.push_back({line, plane2});
  sets.push_back({plane, plane2});
  sets.push_back({same, same2});
  // Both pairs are 3.8 apart, so an exact fit exists even though any rotation about that axis is
  // equally good.
  sets.push_back({{{0, 0, 0}, {3.8, 0, 0}}, {{1, 1, 1}, {1, 1, 4.8}}});
  for (const auto& [m, f] : sets) {
    Transform t;
    const double reported = morva::usalign::superpose(m.data(), f.data(), m.size(), t);
    const double actual = residual(m, f, t);
    CHECK(std::fabs(reported - actual) <= 1e-7 * (1.0 + actual));
    // Cofactor expansion along the first row. A value of 1 rules out a reflection, which could
    // otherwise fit planar or collinear sets as well.
    double det = 0.0;  // a proper rotation
    for (int c = 0; c < 3; ++c)
      det += t.rot[0][c] * (t.rot[1][(c + 1) % 3] * t.rot[2][(c + 2) % 3] - t.rot[1][(c + 2) % 3] * t.rot[2][(c + 1) % 3]);
    CHECK(std::fabs(det - 1.0) < 1e-9);
    // Each candidate applies an extra ±1e-3 rad turn about one axis on top of t. For any fixed
    // rotation, the best shift maps centroid onto centroid. So if a turned fit scored lower, t's
    // rotation was not optimal.
    for (int axis = 0; axis < 3; ++axis) {
      for (const double angle : {1e-3, -1e-3}) {
        // Rotate the moved points about their centroid and re-fit the shift.
        Transform turned = t;
        const double c = std::cos(angle), s = std::sin(angle);
        double r[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        const int p = (axis + 1) % 3, q = (axis + 2) % 3;
        r[p][p] = c, r[p][q] = -s, r[q][p] = s, r[q][q] = c;
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j) {
            turned.rot[i][j] = 0.0;
            for (int k = 0; k < 3; ++k) turned.rot[i][j] += r[i][k] * t.rot[k][j];
          }
        Vec3 cm, cf;
        for (std::size_t k = 0; k < m.size(); ++k) {
          // Centroids are accumulated one divided term at a time; Vec3 starts at the origin here.
          cm = {cm.x + m[k].x / m.size(), cm.y + m[k].y / m.size(), cm.z + m[k].z / m.size()};
          cf = {cf.x + f[k].x / m.size(), cf.y + f[k].y / m.size(), cf.z + f[k].z / m.size()};
        }
        turned.shift[0] = turned.shift[1] = turned.shift[2] = 0.0;
        const Vec3 moved = turned.apply(cm);
        turned.shift[0] = cf.x - moved.x, turned.shift[1] = cf.y - moved.y, turned.shift[2] = cf.z - moved.z;
        CHECK(residual(m, f, turned) >= actual - 1e-9 * (1.0 + actual));
      }
    }
  }
}

TEST(secondary_structure_of_ideal_shapes) {
  const auto helix = ideal_helix(10);
  std::vector<Vec3> strand;
  for (int i = 0; i < 10; ++i) strand.push_back({3.3 * i, 0.0, 0.0});
  std::vector<Vec3> square{{0, 0, 0}, {3.8, 0, 0}, {3.8, 3.8, 0}, {0, 3.8, 0}, {0, 0, 0.5}};  // ends close
  std::vector<Vec3> line;  // too stretched for a strand, ends far apart
  for (int i = 0; i < 5; ++i) line.push_back({3.8 * i, 0.0, 0.0});
  // Eleven bytes, zeroed, so the 10-character results end in a NUL. The 5-point results are read
  // by length because the old characters stay past position 5.
  char out[11] = {};
  morva::usalign::assign_secondary_structure(helix.data(), 10, out);
  // The two positions at each end stay C. The helix middle is H, and a straight chain with 3.3
  // spacing is E.
  CHECK_EQ(std::string(out), std::string("CCHHHHHHCC"));
  morva::usalign::assign_secondary_structure(strand.data(), 10, out);
  CHECK_EQ(std::string(out), std::string("CCEEEEEECC"));
  morva::usalign::assign_secondary_structure(square.data(), 5, out);
  // Only the middle point of the square, whose ends come within 0.5, is a turn. A line with 3.8
  // spacing stays C throughout.
  CHECK_EQ(std::string(out, 5), std::string("CCTCC"));
  morva::usalign::assign_secondary_structure(line.data(), 5, out);
  CHECK_EQ(std::string(out, 5), std::string("CCCCC"));
}

TEST(dynamic_programming_charges_only_gap_openings) {
  // Aligning x[i] with y[i+1] gains 1, x[i] with y[i] gains 0.5. Free gaps take the shifted
  // alignment; a costly gap after the last pair makes the plain diagonal better.
  auto score = [](int i, float* s) {
    for (int j = 0; j < 4; ++j) s[j] = j == i + 1 ? 1.0f : (j == i ? 0.5f : 0.0f);
  };
  morva::usalign::GlobalDp dp;
  std::vector<int> map;
  dp.align(4, 4, 0.0f, score, map);
  // The map is indexed by y position and holds the aligned x index or -1. The shifted path pairs
  // x[0..2] with y[1..3] for 3, against 2 for the diagonal. The leading unpaired y[0] costs
  // nothing.
  CHECK(map == (std::vector<int>{-1, 0, 1, 2}));
  // At -2, leaving x[3] unpaired after the pair (x[2], y[3]) costs 2, so the shifted path scores 1
  // and the diagonal's 2 wins.
  dp.align(4, 4, -2.0f, score, map);
  CHECK(map == (std::vector<int>{0, 1, 2, 3}));
}

TEST(dynamic_programming_matches_the_plain_recurrence) {
  // Cell by cell: the diagonal move when it is at least both others, else the horizontal one
  // when it is at least the vertical one; a gap opened right after an aligned pair pays the
  // penalty. Scores and penalties on a coarse grid, so that ties of every kind occur.
  std::mt19937 gen(7);
  morva::usalign::GlobalDp dp;
  std::vector<int> map;
  for (int round = 0; round < 300; ++round) {
    const int xl = 1 + static_cast<int>(gen() % 30), yl = 1 + static_cast<int>(gen() % 30);
    // Every fourth round has free gaps; the others have a penalty from -0.25 to -1.0.
    const float gap = round % 4 == 0 ? 0.0f : -0.25f * static_cast<float>(1 + gen() % 4);
    std::vector<float> sc(static_cast<std::size_t>(xl) * yl);
    // Multiples of 0.25 add exactly in float, so equal paths tie exactly and the tie-break order
    // is what gets tested.
    for (float& v : sc) v = 0.25f * static_cast<float>(gen() % 5);
    // Rows of yl + 1 cells; row 0 and column 0 stay zero and are never marked diagonal, so leading
    // gaps are free.
    const int w = yl + 1;
    std::vector<float> val(static_cast<std::size_t>(xl + 1) * w, 0.0f);
    std::vector<int> move(val.size(), 0);  // 0 diagonal, 1 vertical, 2 horizontal
    // Marks cells reached by a diagonal move. Only a gap leaving such a cell pays the penalty,
    // which is the gap opening.
    std::vector<bool> diag(val.size(), false);
    for (int i = 1; i <= xl; ++i)
      for (int j = 1; j <= yl; ++j) {
        const int c = i * w + j, up = c - w, left = c - 1;
        const float d = val[up - 1] + sc[(i - 1) * yl + (j - 1)];
        // h comes from the cell above (move 1), v from the cell to the left (move 2). On ties the
        // diagonal wins first, then the left move.
        const float h = val[up] + (diag[up] ? gap : 0.0f), v = val[left] + (diag[left] ? gap : 0.0f);
        if (d >= h && d >= v) {
          val[c] = d, move[c] = 0, diag[c] = true;
        } else if (v >= h) {
          val[c] = v, move[c] = 2;
        } else {
          val[c] = h, move[c] = 1;
        }
      }
    std::vector<int> want(yl, -1);
    for (int i = xl, j = yl; i > 0 && j > 0;) {
      const int m = move[i * w + j];
      if (m == 0) want[j - 1] = i - 1;
      // Move 0 steps both indices back, move 1 only i, move 2 only j. Tracing stops at the first
      // border row or column.
      i -= m != 2, j -= m != 1;
    }
    // The callback copies row i of the same score table, so both sides see identical scores.
    dp.align(xl, yl, gap, [&](int i, float* s) { std::copy_n(sc.begin() + i * yl, yl, s); }, map);
    CHECK(map == want);
  }
}

TEST(reader_keeps_first_chain_ca_atoms) {
  struct Case {
    const char* file;
    std::size_t len;
    const char* seq_prefix;
  };
  const Case cases[] = {
      {"pdb/two_ca.pdb", 2, "AA"},
      {"pdb/three_ca.pdb", 3, ""},
      {"pdb/two_chains.pdb", 24, "A"},     // chain B never reaches the trace
      {"pdb/mixed_records.pdb", 24, "A"},  // insertion codes kept, altlocs and ligand atoms dropped
      {"pdb/2gb1_truncated.pdb.gz", 28, "MTYKLILNGK"},
      {"pdb/1ubi.pdb.gz", 76, "MQIFVKTLTGK"},
  };
  for (const auto& c : cases) {
    auto opened = morva::FileReader::open_input(test_data_path(c.file));
    CHECK(opened.ok());
    // The atom name is given padded to four columns, as it appears in the PDB line.
    auto read = morva::usalign::read_first_chain(opened.value(), " CA ");
    CHECK(read.ok());
    const auto& trace = read.value();
    CHECK_EQ(trace.ca.size(), c.len);
    CHECK_EQ(trace.seq.size(), c.len);
    CHECK_EQ(trace.seq.compare(0, std::string(c.seq_prefix).size(), c.seq_prefix), 0);
    // For these chains the reader reports the negative of the chain length.
    CHECK_EQ(trace.mol_type, -static_cast<int>(c.len));
    // No residue of these files comes out as X.
    CHECK_EQ(trace.seq.find('X'), std::string::npos);
  }
}

TEST(loading_refuses_short_missing_and_nul_paths) {
  auto two = morva::PdbStructure::load(test_data_path("pdb/two_ca.pdb"));
  // The reader accepts this two-atom file (see above), but loading refuses it. The message names
  // only the path.
  CHECK(!two.ok());
  CHECK_EQ(two.error(), "failed to load PDB: " + test_data_path("pdb/two_ca.pdb"));
  auto missing = morva::PdbStructure::load("/nonexistent/x.pdb");
  CHECK_EQ(missing.error(), std::string("failed to load PDB: /nonexistent/x.pdb"));
  auto nul = morva::PdbStructure::load(std::string("a\0b.pdb", 7));
  // Length 32 counts the embedded NUL, so the whole path is echoed, not just the part before it.
  CHECK_EQ(nul.error(), std::string("path contains null byte: a\0b.pdb", 32));
  auto three = morva::PdbStructure::load(test_data_path("pdb/three_ca.pdb"));
  CHECK(three.ok());
  // Three atoms is enough to load. Each position of a chain this short is coil.
  CHECK_EQ(three.value().record()->len, 3);
  CHECK_EQ(std::string(three.value().record()->sec), std::string("CCC"));
}

TEST(structure_copies_share_one_record) {
  auto loaded = morva::PdbStructure::load(test_data_path("pdb/1ubi.pdb.gz"));
  CHECK(loaded.ok());
  morva::PdbStructure a = loaded.value();
  // Two owners: the Result still holds one copy and a the other.
  CHECK_EQ(a.use_count(), 2);
  {
    morva::PdbStructure b = a;
    CHECK_EQ(b.record(), a.record());
    CHECK_EQ(a.use_count(), 3);
  }
  CHECK_EQ(a.use_count(), 2);
}

TEST(wrapper_statuses) {
  // Freeing a null structure must return without effect.
  usalign_free_pdb(nullptr);
  PdbStructure* r = usalign_load_pdb(test_data_path("pdb/1ubi.pdb.gz").c_str());
  CHECK(r != nullptr);
  float tm1 = -1, tm2 = -2, rmsd = -3;
  int n = -4;
  // Status 1 when either structure is null, whether fast is requested or not.
  CHECK_EQ(usalign_align_structures(nullptr, r, &tm1, &tm2, &rmsd, &n, 1), 1);
  CHECK_EQ(usalign_align_structures(r, nullptr, &tm1, &tm2, &rmsd, &n, 0), 1);
  // An empty record makes the alignment throw inside the wrapper.
  char empty_text[1] = {'\0'};
  PdbStructure empty{nullptr, nullptr, empty_text, empty_text, 0, -1};
  CHECK_EQ(usalign_align_structures(r, &empty, &tm1, &tm2, &rmsd, &n, 0), 2);
  // On a failure status the outputs keep the values they had before the call.
  CHECK(tm1 == -1 && tm2 == -2 && rmsd == -3 && n == -4);
  CHECK_EQ(usalign_align_structures(r, r, &tm1, &tm2, &rmsd, &n, 0), 0);
  // A structure aligned with itself: both scores exactly 1, near-zero RMSD, and all 76 residues
  // paired.
  CHECK(tm1 == 1.0f && tm2 == 1.0f && rmsd < 1e-3f && n == 76);
  usalign_free_pdb(r);
  CHECK_EQ(std::string(ATOM_OPT), std::string(" CA "));
}

TEST(fast_mode_is_forced_from_1501_positions) {
  struct Case {
    int a, b;
    bool fast, expected;
  };
  // Fast mode is forced when either chain has more than 1500 positions, and an explicit request is
  // kept at any size.
  const Case cases[] = {{1500, 3000, false, false}, {3000, 1500, false, false}, {1501, 3000, false, true},
                        {3000, 1501, false, true},  {1501, 1501, false, true},  {10, 10, true, true}};
  for (const auto& c : cases) CHECK_EQ(morva::usalign::effective_fast(c.a, c.b, c.fast), c.expected);

  // And the wrapper applies it: at 1501 positions the normal request gives the fast result.
  const std::string pa = write_ca_file("a.pdb", random_walk(1501, 2));
  const std::string pb = write_ca_file("b.pdb", random_walk(1501, 3));
  auto a = morva::PdbStructure::load(pa), b = morva::PdbStructure::load(pb);
  // The files can be removed at once, since the structures are held in memory after loading.
  std::remove(pa.c_str());
  std::remove(pb.c_str());
  CHECK(a.ok() && b.ok());
  CHECK_EQ(a.value().record()->len, 1501);
  float f1, f2, fr, n1, n2, nr;
  int fn, nn;
  CHECK_EQ(usalign_align_structures(a.value().record(), b.value().record(), &f1, &f2, &fr, &fn, 1), 0);
  CHECK_EQ(usalign_align_structures(a.value().record(), b.value().record(), &n1, &n2, &nr, &nn, 0), 0);
  // Identical outputs show that the normal request ran the fast path at 1501 positions.
  CHECK(f1 == n1 && f2 == n2 && fr == nr && fn == nn);
}

TEST(viewed_pairs_score_as_copied_pairs) {
  // Runs x[i0 + k] - y[j0 + k], k < n, of two unrelated chains and of a chain and a moved
  // copy of itself: viewed in place they must give the very same scores and transforms.
  const std::vector<Vec3> x = random_walk(120, 7), y = random_walk(100, 8);
  std::vector<Vec3> moved;
  for (const Vec3& p : x) moved.push_back({0.6 * p.x - 0.8 * p.y + 3.0, 0.8 * p.x + 0.6 * p.y - 1.0, p.z + 2.0});
  struct Case {
    const std::vector<Vec3>* fixed;
    int i0, j0, n;
  };
  const Case cases[] = {{&y, 0, 0, 100}, {&y, 20, 0, 100}, {&y, 0, 37, 63}, {&y, 110, 90, 10}, {&y, 5, 5, 3},
                        {&moved, 0, 0, 120}, {&moved, 10, 10, 50}};
  // Coordinates kept as separate x, y and z arrays, the layout view_pairs reads.
  std::vector<double> xs[3], fs[3];
  for (const Case& c : cases) {
    for (int a = 0; a < 3; ++a) xs[a].clear(), fs[a].clear();
    morva::usalign::TmScorer copied, viewed;
    copied.clear_pairs();
    for (int k = 0; k < c.n; ++k) {
      const Vec3 &p = x[c.i0 + k], &q = (*c.fixed)[c.j0 + k];
      copied.add_pair(p, q);
      xs[0].push_back(p.x), xs[1].push_back(p.y), xs[2].push_back(p.z);
      fs[0].push_back(q.x), fs[1].push_back(q.y), fs[2].push_back(q.z);
    }
    // A copied pair added before the view; pair_count equal to n shows the view replaced it.
    viewed.add_pair(x[0], y[0]);  // replaced by the view
    viewed.view_pairs(xs[0].data(), xs[1].data(), xs[2].data(), fs[0].data(), fs[1].data(), fs[2].data(), c.n);
    CHECK_EQ(viewed.pair_count(), c.n);
    // The same parameters for both scorers, so any difference can only come from how the pairs are
    // held.
    const auto p = morva::usalign::search_params(120, 100, false);
    CHECK_EQ(viewed.quick(p), copied.quick(p));
    Transform tc, tv;
    CHECK_EQ(viewed.search(p, 1, true, tv), copied.search(p, 1, true, tc));
    for (int r = 0; r < 3; ++r)
      for (int col = 0; col < 3; ++col) CHECK_EQ(tv.rot[r][col], tc.rot[r][col]);
    // Both deviations use the copied scorer's transform, comparing the sums alone.
    CHECK_EQ(viewed.squared_deviation(tc), copied.squared_deviation(tc));
    // Cleared, the scorer takes copied pairs again.
    viewed.clear_pairs();
    CHECK_EQ(viewed.pair_count(), 0);
  }
}

TEST(kernel_distance_from_status_and_scores) {
  using morva::NormMode;
  const float nan = std::nanf("");
  struct Case {
    int status;
    float tm1, tm2;
    NormMode mode;
    float expected;
  };
  const Case cases[] = {
      {0, 0.75f, 0.5f, NormMode::Min, 0.5f},    {0, 0.25f, 0.5f, NormMode::Min, 0.75f},
      {0, nan, 0.5f, NormMode::Min, 0.5f},      {0, 0.25f, nan, NormMode::Min, 0.75f},
      {0, 0.75f, 0.5f, NormMode::Query, 0.25f}, {0, 0.75f, 0.5f, NormMode::Target, 0.5f},
      {1, 0.75f, 0.5f, NormMode::Query, 1.0f},  {2, 0.75f, 0.5f, NormMode::Min, 1.0f},
  };
  for (const auto& c : cases)
    CHECK_EQ(morva::usalign_distance(c.status, c.tm1, c.tm2, static_cast<uint8_t>(c.mode)), c.expected);
  // With both scores NaN under mode value 0, the distance stays NaN.
  CHECK(std::isnan(morva::usalign_distance(0, nan, nan, 0)));
}
