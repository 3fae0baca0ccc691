// Reference for the local-aligner benchmark: a plain single-threaded loop over all pairs
// of sequences, calling parasail's local statistics function directly with the local
// aligner's default settings and applying the same coverage gate and identity.
//
// Usage: parasail_loop SEQUENCE_FILE THRESHOLD   (one sequence per line)
// Prints: "<seconds> <kept pairs>"
#include <parasail.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::ifstream in(argv[1]);
  std::vector<std::string> seqs;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) seqs.push_back(line);
  const float threshold = std::stof(argv[2]);
  const float min_coverage = 0.8f;
  const parasail_matrix_t* matrix = parasail_matrix_lookup("blosum62");
  parasail_function_t* align = parasail_lookup_function("sw_stats_striped_sat");
  if (!matrix || !align) return 3;

  auto start = std::chrono::steady_clock::now();
  size_t kept = 0;
  for (size_t i = 0; i < seqs.size(); ++i) {
    const std::string& a = seqs[i];
    for (size_t j = i + 1; j < seqs.size(); ++j) {
      const std::string& b = seqs[j];
      parasail_result_t* r = align(b.c_str(), static_cast<int>(b.size()), a.c_str(), static_cast<int>(a.size()), 11, 1, matrix);
      const float m = static_cast<float>(parasail_result_get_matches(r));
      const float len = static_cast<float>(parasail_result_get_length(r));
      parasail_result_free(r);
      const float la = static_cast<float>(a.size()), lb = static_cast<float>(b.size());
      const float d = (len / lb >= min_coverage && len / la >= min_coverage) ? 1.0f - m / len : 1.0f;
      if (d < threshold) ++kept;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.6f %zu\n", seconds, kept);
  return 0;
}
