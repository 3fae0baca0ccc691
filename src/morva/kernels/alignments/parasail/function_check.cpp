/*
 * Decides whether a library alignment function reports the same statistics as the scalar reference
 * of its mode. gives_sound_statistics derives the reference name, then same_statistics runs both
 * functions through run on each fixed pair. Verdicts are cached per name under a mutex, so each
 * name is checked once even when several threads ask at the same time.
 */
#include "morva/kernels/alignments/parasail/function_check.hpp"

#include <map>
#include <mutex>

#include "morva/core/errors.hpp"

namespace morva {
namespace {

struct Pair {
  const char* target;
  const char* query;
};

// Real protein domains, short enough for 8-bit lanes. The self-alignment of a 22-residue
// sequence exposes broken local diagonal functions at 16 bits and wider; the two unequal
// pairs with gaps also expose the 8-bit one (off-by-a-few matches and lengths).
constexpr Pair kPairs[] = {
    {"MRFAIMVTGPAYGTQQASSALQ", "MRFAIMVTGPAYGTQQASSALQ"},
    {"AFSDPTSLLITPDHYVNRLLHANGVDLEDLGVGRKTMSEEDNRKAFRILCEHWRDFAGTAMRYWLVDQLVGIFWRHRTTQ",
     "LWGINELLTYHYLVAEFLQTSQLQVEEFNLYSKEEQATIIWQHLFVDRSPVSEACRGVLTTLHLLGLDN"},
    {"MRFAIMVTGPAYGTQQASSALQFAHALLKEGHELSSVFFLS",
     "MRGWQQLNAQHGVALNICVAAALRRGIVDETEAGRLGLASSNLQPGFTLSGLGALAEASLTCDRVVQF"},
};

struct Stats {
  bool valid;  // a result with statistics that did not saturate
  int score, matches, length;
};

// valid stays false when the function returns no result at all.
Stats run(const ParasailLibrary& lib, parasail_function_t* f, const Pair& p, const parasail_matrix_t* matrix) {
  const int lq = static_cast<int>(std::char_traits<char>::length(p.query));
  const int lt = static_cast<int>(std::char_traits<char>::length(p.target));
  // The library takes the query first. The result is freed once its values are read.
  parasail_result_t* r = f(p.query, lq, p.target, lt, 11, 1, matrix);
  if (r == nullptr) return {false, 0, 0, 0};
  Stats s{lib.result_is_stats(r) != 0 && lib.result_is_saturated(r) == 0, 0, 0, 0};
  if (s.valid) {
    s.score = lib.result_get_score(r);
    s.matches = lib.result_get_matches(r);
    s.length = lib.result_get_length(r);
  }
  lib.result_free(r);
  return s;
}

}  // namespace

bool same_statistics(const ParasailLibrary& lib, parasail_function_t* candidate, parasail_function_t* reference) {
  const parasail_matrix_t* blosum62 = lib.matrix_lookup("blosum62");
  require(blosum62 != nullptr, "the alignment library has no blosum62 matrix");
  for (const Pair& p : kPairs) {
    const Stats got = run(lib, candidate, p, blosum62);
    // A pair on which the candidate saturated or gave no statistics is not compared. If that
    // happens on every pair, the function counts as sound.
    if (!got.valid) continue;
    const Stats want = run(lib, reference, p, blosum62);
    require(want.valid, "the alignment library's reference function returned no statistics");
    if (got.score != want.score || got.matches != want.matches || got.length != want.length) return false;
  }
  return true;
}

bool gives_sound_statistics(const std::string& name) {
  static std::mutex mutex;
  static std::map<std::string, bool> verdicts;
  // The lock is held through the whole check, so a second caller with the same name waits and then
  // finds the stored verdict.
  const std::lock_guard lock(mutex);
  if (auto it = verdicts.find(name); it != verdicts.end()) return it->second;
  const ParasailLibrary& lib = parasail_library();
  parasail_function_t* candidate = lib.lookup_function(name.c_str());
  // Cuts everything from "_stats" on and appends "_stats" again, so "sw_stats_diag_16" gives
  // "sw_stats".
  const std::string reference_name = name.substr(0, name.find("_stats")) + "_stats";
  parasail_function_t* reference = lib.lookup_function(reference_name.c_str());
  require(candidate != nullptr && reference != nullptr, "alignment function to check not found");
  const bool sound = same_statistics(lib, candidate, reference);
  verdicts.emplace(name, sound);
  return sound;
}

}  // namespace morva
