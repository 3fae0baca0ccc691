/*
 * Checks the local and global aligners against direct calls into the alignment library. The tests
 * cover option names and validation messages, the coverage gate, identity denominators and error
 * reporting. The parasail_reference helper looks up a library function by name, runs it, and reads
 * the matches and length. The tests compare aligner distances with 1 - matches / length to the
 * exact bit. Proteins for the comparison come from a test FASTA file through read_fasta.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "check.hpp"
#include "internal_error.hpp"
#include "test_data.hpp"
#include "morva/kernels/alignments/parasail/function_check.hpp"
#include "morva/kernels/alignments/parasail/global.hpp"
#include "morva/kernels/alignments/parasail/library.hpp"
#include "morva/kernels/alignments/parasail/local.hpp"
#include "morva/utils/read_fasta.hpp"

using namespace morva;

namespace {

// Comparing bit patterns rather than values makes a NaN equal to an identical NaN and tells +0
// from -0, so results must agree to the last bit.
bool same_bits(float x, float y) {
  uint32_t a, b;
  std::memcpy(&a, &x, 4);
  std::memcpy(&b, &y, 4);
  return a == b;
}

// A spread of real proteins: globins, fn3 and kinase domains (75 to 307 residues).
std::vector<std::string> real_sequences() {
  // The picked indices go up to 180, so the file must hold at least 181 records; CHECK throws
  // before value() is reached if the read failed.
  auto records = read_fasta(test_data_path("small_3families_181.fasta"));
  CHECK(records.ok());
  std::vector<std::string> picked;
  for (size_t i : {0, 1, 30, 44, 45, 60, 120, 143, 144, 160, 175, 180}) picked.push_back(records.value()[i].second);
  return picked;
}

// Independent reference: the library called directly, identity taken by hand.
AlignmentStats parasail_reference(const char* fname, const std::string& target, const std::string& query,
                                  int open, int extend, const char* matrix) {
  const ParasailLibrary& lib = parasail_library();
  parasail_function_t* fn = lib.lookup_function(fname);
  CHECK(fn != nullptr);
  const parasail_matrix_t* m = lib.matrix_lookup(matrix);
  CHECK(m != nullptr);
  // The library takes the query first and the target second, so in a call (a, b) here a is the
  // target and b the query.
  parasail_result_t* r = fn(query.c_str(), (int)query.size(), target.c_str(), (int)target.size(), open, extend, m);
  CHECK(r != nullptr);
  AlignmentStats s{lib.result_get_matches(r), lib.result_get_length(r)};
  lib.result_free(r);
  return s;
}

}  // namespace

TEST(matrix_names_follow_the_numbering) {
  const std::pair<int, const char*> table[] = {{0, "identity"}, {1, "dnafull"}, {2, "nuc44"},   {3, "blosum30"},
                                               {10, "blosum62"}, {17, "blosum95"}, {18, "blosum100"}, {19, "pam10"},
                                               {20, "pam20"},   {43, "pam250"},   {68, "pam500"}};
  // The number is the bundled matrix index, for example 10 for blosum62 and 43 for pam250.
  for (auto [n, name] : table) CHECK_EQ(BundledMatrix{(uint8_t)n}.to_parasail_name(), std::string(name));
}

TEST(every_option_combination_builds_except_blosum95) {
  using enum VectorizationStrategy;
  using enum DatatypeWidth;
  for (VectorizationStrategy vec : {Striped, Scan, Diag}) {
    for (DatatypeWidth width : {Short, Half, Full, Long, Sat}) {
      // Fifteen width and layout pairs are built for each kind of aligner; building must not
      // raise.
      LocalAlignerBuilder().vectorization(vec).width(width).build();
      GlobalAlignerBuilder().vectorization(vec).width(width).build();
    }
  }
  for (uint8_t m = 0; m < BundledMatrix::kCount; ++m) {
    // Index 17 (blosum95) is skipped because building with it raises, as the next test pins.
    if (m == 17) continue;
    GlobalAlignerBuilder().matrix({m}).build();
  }
  // The default config names the striped saturating local function, and Half maps to the "16"
  // suffix.
  CHECK_EQ(AlignerConfig{}.function_name("sw"), std::string("sw_stats_striped_sat"));
  CHECK_EQ((AlignerConfig{.vectorization = Diag, .width = Half}.function_name("nw")), std::string("nw_stats_diag_16"));
}

TEST(builder_validation_messages_and_order) {
  const std::string blosum95 = "Invalid matrix name: Matrix(FailedLookup(\"blosum95\"))";
  // The gap setters raise at once on a negative value, before any build().
  CHECK_EQ(internal_error_of([] { LocalAlignerBuilder().gap_open(-1); }), std::string("Gap open must be greater than zero"));
  CHECK_EQ(internal_error_of([] { GlobalAlignerBuilder().gap_extend(-1); }),
           std::string("Gap extend must be greater than zero"));
  // NaN and -infinity are refused like any other value outside [0, 1].
  for (float bad : {-0.01f, 1.5f, NAN, -INFINITY}) {
    CHECK_EQ(internal_error_of([&] { LocalAlignerBuilder().min_coverage(bad); }),
             std::string("min_coverage must be between 0 and 1"));
  }
  // The blosum95 failure shows only at build(), as a failed matrix lookup.
  CHECK_EQ(internal_error_of([] { LocalAlignerBuilder().matrix({17}).build(); }), blosum95);
  CHECK_EQ(internal_error_of([] { GlobalAlignerBuilder().matrix({17}).build(); }), blosum95);
  // Boundaries are accepted.
  LocalAlignerBuilder().gap_open(0).gap_extend(0).min_coverage(0.0f).build();
  LocalAlignerBuilder().min_coverage(1.0f).matrix({0}).build();
}

TEST(local_coverage_gate_worked_examples) {
  const std::string a = "ACDEFGHIKLM", b = "CDEFGHI";
  struct Case {
    CoverageMode mode;
    float coverage;
    std::string a, b;
    float expected;
  } cases[] = {
      {CoverageMode::BothQueryTarget, 0.8f, a, b, 1.0f},  // covers 7 of 11 target positions
      {CoverageMode::Query, 0.8f, a, b, 0.0f},
      {CoverageMode::Target, 0.8f, a, b, 1.0f},
      {CoverageMode::Target, 0.8f, b, a, 0.0f},  // roles swap with the arguments
      {CoverageMode::Query, 0.8f, b, a, 1.0f},
      {CoverageMode::ShorterSeq, 0.8f, a, b, 0.0f},
      {CoverageMode::LengthRatio, 0.5f, "ACDE", "ACDEFGHIKL", 1.0f},  // 0.4 < 0.5 whatever aligns
      {CoverageMode::LengthRatio, 0.4f, "ACDE", "ACDEFGHIKL", 0.0f},
      {CoverageMode::BothQueryTarget, 0.0f, a, b, 0.0f},
  };
  for (const auto& c : cases) {
    LocalAligner k = LocalAlignerBuilder().cov_mode(c.mode).min_coverage(c.coverage).build();
    // The b sequence CDEFGHI aligns fully inside a, so the gate decides the result. With Target at
    // 0.8, 7 of 11 positions is 0.64, the gate fails and 1.0 is returned. Query covers 7 of 7 and
    // passes with distance 0. LengthRatio compares 4/10 = 0.4 with the threshold and fails at 0.5
    // but passes at 0.4.
    CHECK_EQ(k.call(c.a, c.b), c.expected);
  }
  // MinSeqLength divides by the shorter sequence, not the alignment.
  LocalAligner k = LocalAlignerBuilder().cov_mode(CoverageMode::Query).identity_mode(LocalIdentityMode::MinSeqLength).build();
  // With MinSeqLength the 7 identities are divided by the shorter length 7, giving distance 0.
  CHECK_EQ(k.call(a, b), 0.0f);
}

TEST(local_empty_alignment_gives_nan_when_the_gate_passes) {
  // No positive score anywhere: the library reports a local alignment of length 0.
  LocalAligner k = LocalAlignerBuilder().min_coverage(0.0f).build();
  // The gate at coverage 0 passes, and 0 matches over length 0 yields NaN rather than a distance
  // of 1.
  CHECK(std::isnan(k.call(std::string("WWWW"), std::string("PPPP"))));
}

TEST(global_identity_denominators) {
  const std::string a = "MKTAYIAK", b = "MKTAYIAKQR";  // L = 10, m = 8
  const float one_minus_08 = 1.0f - 8.0f / 10.0f;
  // Pins the float rounding of 1 - 0.8f, so the expected value is the exact float the aligner must
  // produce.
  CHECK_EQ((double)one_minus_08, 0.19999998807907104);
  const std::pair<GlobalIdentityMode, float> table[] = {{GlobalIdentityMode::AlignmentLength, one_minus_08},
                                                        {GlobalIdentityMode::MaxSeqLength, one_minus_08},
                                                        {GlobalIdentityMode::MaxLength, one_minus_08},
                                                        {GlobalIdentityMode::MinSeqLength, 0.0f}};
  for (auto [mode, expected] : table) {
    GlobalAligner k = GlobalAlignerBuilder().identity_mode(mode).build();
    CHECK(same_bits(k.call(a, b), expected));
    // The same result with the arguments swapped shows these denominators do not depend on which
    // sequence is the target.
    CHECK(same_bits(k.call(b, a), expected));
  }
}

TEST(equal_sequences_are_at_distance_zero) {
  const std::string s = "ACDEFGHIKLMNPQRSTVWY";
  for (uint8_t mode = 0; mode < 4; ++mode) {
    // Each of the four global identity modes must give 0 for a sequence against itself.
    CHECK_EQ(GlobalAlignerBuilder().identity_mode(GlobalIdentityMode(mode)).build().call(s, s), 0.0f);
  }
  for (uint8_t cov = 0; cov < 5; ++cov) {
    for (uint8_t id = 0; id < 2; ++id) {
      // All 5 × 2 local coverage and identity mode pairs must give 0 for a sequence against
      // itself.
      auto k = LocalAlignerBuilder().cov_mode(CoverageMode(cov)).identity_mode(LocalIdentityMode(id)).build();
      CHECK_EQ(k.call(s, s), 0.0f);
    }
  }
}

TEST(lengths_are_bytes_not_characters) {
  // "é" is two bytes: max length is 9 with 8 identities from MKTAYIAK.
  auto k = GlobalAlignerBuilder().identity_mode(GlobalIdentityMode::MaxSeqLength).build();
  const std::string with_accent = "MKTAYIAK\xC3\xA9";
  // The accented sequence has 10 bytes (8 letters plus the two bytes C3 A9), and the expected
  // distance divides by 10.
  const float d = k.call(std::string("MKTAYIAK"), with_accent);
  const AlignmentStats s = parasail_reference("nw_stats_scan_sat", "MKTAYIAK", with_accent, 11, 1, "blosum62");
  // The reference matches come from a direct nw_stats_scan_sat call at open 11, extend 1 and
  // blosum62, with the same target and query roles as the aligner call.
  CHECK(same_bits(d, 1.0f - (float)s.matches / 10.0f));
}

TEST(aligners_match_direct_library_calls_on_real_proteins) {
  const auto seqs = real_sequences();
  const char* vecs[] = {"striped", "scan", "diag"};
  // 8-bit lanes saturate on proteins this long (and the library then drops the statistics
  // of some functions), so only the widths that hold the scores are compared.
  const std::pair<DatatypeWidth, const char*> widths[] = {
      {DatatypeWidth::Half, "16"}, {DatatypeWidth::Full, "32"}, {DatatypeWidth::Long, "64"}, {DatatypeWidth::Sat, "sat"}};
  for (uint8_t v = 0; v < 3; ++v) {
    for (auto [w, wname] : widths) {
      // The cast relies on the enum order Striped, Scan, Diag matching the vecs names.
      const auto layout = static_cast<VectorizationStrategy>(v);
      auto global = GlobalAlignerBuilder().vectorization(layout).width(w).identity_mode(GlobalIdentityMode::AlignmentLength).build();
      auto local = LocalAlignerBuilder().vectorization(layout).width(w).min_coverage(0.0f).build();
      const std::string nw = std::string("nw_stats_") + vecs[v] + "_" + wname;
      const std::string sw = std::string("sw_stats_") + vecs[v] + "_" + wname;
      for (size_t i = 0; i < seqs.size(); ++i) {
        // Stepping j by 3 pairs each of the 12 sequences with indices 0, 3, 6 and 9. That gives 48
        // pairs for each of the 12 layout and width settings.
        for (size_t j = 0; j < seqs.size(); j += 3) {
          const auto& a = seqs[i];
          const auto& b = seqs[j];
          auto g = parasail_reference(nw.c_str(), a, b, 11, 1, "blosum62");
          // Global distance is checked against 1 - matches / alignment length taken from the
          // library's own result.
          CHECK(same_bits(global.call(a, b), 1.0f - (float)g.matches / (float)g.length));
          auto l = parasail_reference(sw.c_str(), a, b, 11, 1, "blosum62");
          // The gate at coverage 0 refuses only the library's negative (saturated) lengths.
          const float L = (float)l.length;
          // A negative library length makes both ratios negative, so the gate refuses and the
          // aligner must return 1.0.
          const bool gate = L / (float)b.size() >= 0.0f && L / (float)a.size() >= 0.0f;
          CHECK(same_bits(local.call(a, b), gate ? 1.0f - (float)l.matches / L : 1.0f));
        }
      }
    }
  }
  // Other penalties and matrices reach the library unchanged.
  auto k = GlobalAlignerBuilder().gap_open(5).gap_extend(2).matrix({43}).identity_mode(GlobalIdentityMode::AlignmentLength).build();
  for (size_t i = 0; i + 1 < seqs.size(); ++i) {
    auto g = parasail_reference("nw_stats_scan_sat", seqs[i], seqs[i + 1], 5, 2, "pam250");
    CHECK(same_bits(k.call(seqs[i], seqs[i + 1]), 1.0f - (float)g.matches / (float)g.length));
  }
}

TEST(identity_matrix_scores_dna) {
  auto k = GlobalAlignerBuilder().matrix({BundledMatrix::kIdentity}).identity_mode(GlobalIdentityMode::AlignmentLength).build();
  auto copy = k;  // copies share the created matrix; it must outlive the original
  { auto dropped = std::move(k); }
  // The copy still aligns after the original was moved from and destroyed in the inner scope, so
  // the matrix must outlive it.
  CHECK_EQ(copy.call(std::string("ACGTACGT"), std::string("ACGTACGT")), 0.0f);
  // ACGAACGT differs in one position, so the distance must be positive.
  CHECK(copy.call(std::string("ACGTACGT"), std::string("ACGAACGT")) > 0.0f);
}

TEST(bad_sequences_are_internal_errors) {
  auto local = LocalAlignerBuilder().build();
  auto global = GlobalAlignerBuilder().build();
  const std::string prefix = "Failed to align, there must be a configuration problem: ";
  // The explicit length keeps the embedded NUL, which would otherwise end the string at "AC".
  const std::string nul("AC\0GT", 5);
  // rfind(prefix, 0) == 0 means the message starts with the prefix.
  CHECK_EQ(internal_error_of([&] { local.call(nul, std::string("ACGT")); }).rfind(prefix, 0), 0u);
  CHECK_EQ(internal_error_of([&] { global.call(std::string("ACGT"), nul); }).rfind(prefix, 0), 0u);
  for (auto [a, b] : {std::pair<std::string, std::string>{"", "ACGT"}, {"ACGT", ""}}) {
    // An empty sequence on either side must raise an internal error; only its presence is checked,
    // not its text.
    CHECK(internal_error_of([&] { local.call(a, b); }) != "<no internal error>");
    CHECK(internal_error_of([&] { global.call(a, b); }) != "<no internal error>");
  }
}

TEST(statistics_check_tells_a_wrong_function_from_a_sound_one) {
  const ParasailLibrary& lib = parasail_library();
  parasail_function_t* local_reference = lib.lookup_function("sw_stats");
  parasail_function_t* global_reference = lib.lookup_function("nw_stats");
  // same_statistics must accept a vectorized function that matches the plain reference of the same
  // kind.
  CHECK(same_statistics(lib, lib.lookup_function("sw_stats_striped_16"), local_reference));
  CHECK(same_statistics(lib, lib.lookup_function("nw_stats_scan_32"), global_reference));
  // A global alignment in place of a local one reports other statistics on every checked pair.
  CHECK(!same_statistics(lib, global_reference, local_reference));
  CHECK(!same_statistics(lib, local_reference, global_reference));
  // Every function the options can name passes in the library build that is loaded.
  for (const char* mode : {"sw", "nw"}) {
    for (auto vec : {VectorizationStrategy::Striped, VectorizationStrategy::Scan, VectorizationStrategy::Diag}) {
      for (auto width : {DatatypeWidth::Short, DatatypeWidth::Half, DatatypeWidth::Full, DatatypeWidth::Long,
                         DatatypeWidth::Sat}) {
        const std::string name = AlignerConfig{.vectorization = vec, .width = width}.function_name(mode);
        // Every one of the 2 × 3 × 5 function names the options can produce must pass the
        // soundness check.
        CHECK(gives_sound_statistics(name));
      }
    }
  }
}
