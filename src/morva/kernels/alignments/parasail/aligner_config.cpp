/*
 * Turns an aligner configuration into a library function name, resolves that function and aligns
 * sequence pairs with it. PairAligner's constructor builds the name with function_name and looks
 * it up. It refuses the function with UnsupportedAlignerOption unless the run-time check of its
 * statistics passes. align then checks both sequences, calls the function and reads matches and
 * length from the result, which ResultGuard frees.
 */
#include "morva/kernels/alignments/parasail/aligner_config.hpp"

#include <cstring>
#include <limits>

#include "morva/core/errors.hpp"
#include "morva/kernels/alignments/parasail/function_check.hpp"
#include "morva/kernels/alignments/parasail/library.hpp"

namespace morva {

static_assert(std::is_same_v<AlignFunction, parasail_function_t*>);

void AlignerConfig::set_gap_open(int32_t value) {
  // Only negative values are refused; zero is accepted.
  require(value >= 0, "Gap open must be greater than zero");
  gap_open = value;
}

void AlignerConfig::set_gap_extend(int32_t value) {
  require(value >= 0, "Gap extend must be greater than zero");
  gap_extend = value;
}

std::string AlignerConfig::function_name(const char* mode) const {
  static const char* const kLayouts[] = {"striped", "scan", "diag"};
  const auto layout = static_cast<uint8_t>(vectorization);
  // Guards the kLayouts index against a value cast into the enum from outside its three members.
  require(layout <= static_cast<uint8_t>(VectorizationStrategy::Diag), "unknown vectorization strategy");
  // For mode "sw" with Scan and Half, this gives "sw_stats_scan_", and the switch below appends
  // "16", the enum's value.
  std::string name = std::string(mode) + "_stats_" + kLayouts[layout] + "_";
  const auto bits = static_cast<uint8_t>(width);
  switch (width) {
    case DatatypeWidth::Short:
    case DatatypeWidth::Half:
    case DatatypeWidth::Full:
    case DatatypeWidth::Long:
      return name + std::to_string(bits);
    case DatatypeWidth::Sat:
      return name + "sat";
  }
  // Reached only for a width outside the five members.
  internal_error("unknown lane width " + std::to_string(bits));
}

namespace {

// The option as the Python classes name it, for the refusal message.
std::string option_text(const AlignerConfig& config) {
  // The strategy index was already range-checked by function_name, which the constructor calls
  // before this. Scan with Half gives "VectorizationStrategy.Scan with DatatypeWidth.Half".
  static const char* const kStrategies[] = {"Striped", "Scan", "Diag"};
  const char* width = "Sat";
  switch (config.width) {
    case DatatypeWidth::Short: width = "Short"; break;
    case DatatypeWidth::Half: width = "Half"; break;
    case DatatypeWidth::Full: width = "Full"; break;
    case DatatypeWidth::Long: width = "Long"; break;
    case DatatypeWidth::Sat: break;
  }
  return std::string("VectorizationStrategy.") + kStrategies[static_cast<uint8_t>(config.vectorization)] +
         " with DatatypeWidth." + width;
}

}  // namespace

PairAligner::PairAligner(const AlignerConfig& config, const char* mode)
    : gap_open_(config.gap_open), gap_extend_(config.gap_extend) {
  matrix_ = resolve_matrix(config.matrix);
  const std::string name = config.function_name(mode);
  const ParasailLibrary& lib = parasail_library();
  function_ = lib.lookup_function(name.c_str());
  // A missing function is an internal error. An unsound one below becomes UnsupportedAlignerOption
  // instead, naming the loaded library's version and path.
  if (function_ == nullptr) internal_error("alignment function not found: " + name);
  if (!gives_sound_statistics(name)) {
    throw UnsupportedAlignerOption(option_text(config) +
                                   " is not supported by the installed alignment library (parasail " + lib.version +
                                   ", " + lib.path + "): its " + name +
                                   " returns wrong alignment statistics. PyPI's parasail 1.3.4 package, installed "
                                   "beside morva, is a sound build (pip install parasail==1.3.4)");
  }
}

namespace {

// The library reads sequences as C strings, so an embedded NUL would silently cut one.
void check_sequence(std::string_view s) {
  if (const void* nul = std::memchr(s.data(), '\0', s.size())) {
    // Byte offset of the first NUL, for example 3 for "ABC\0D".
    const auto at = static_cast<const char*>(nul) - s.data();
    internal_error(
        "Failed to align, there must be a configuration problem: sequence holds a NUL byte at "
        "position " +
        std::to_string(at));
  }
  // Lengths travel as i32; a longer one would wrap around to a wrong length.
  require(s.size() <= static_cast<size_t>(std::numeric_limits<int32_t>::max()),
          "Failed to align, there must be a configuration problem: sequence longer than 2^31 - 1 bytes");
}

// Frees the library result on every way out of align, including the internal_error throws.
struct ResultGuard {
  parasail_result_t* result;
  ~ResultGuard() {
    if (result != nullptr) parasail_library().result_free(result);
  }
};

}  // namespace

AlignmentStats PairAligner::align(const std::string& a, const std::string& b) const {
  check_sequence(a);
  check_sequence(b);
  // Query b goes first and target a second, each with its length. The int casts are in range
  // because check_sequence capped both at the i32 maximum.
  ResultGuard guard{function_(b.c_str(), static_cast<int>(b.size()), a.c_str(),
                              static_cast<int>(a.size()), gap_open_, gap_extend_, matrix_.get())};
  // The library refuses empty sequences by writing to stderr and returning no result.
  const ParasailLibrary& lib = parasail_library();
  if (guard.result == nullptr || !lib.result_is_stats(guard.result)) {
    internal_error("alignment failed: the library returned no result with statistics");
  }
  return {lib.result_get_matches(guard.result), lib.result_get_length(guard.result)};
}

}  // namespace morva
