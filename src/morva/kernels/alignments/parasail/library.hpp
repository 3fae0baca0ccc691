// The alignment library, loaded at run time so that the build in use is a choice this
// code makes rather than whatever the dynamic linker meets first: Debian's libparasail
// 2.6.0 (and the 2.6.2 build on PyPI as ont-parasail) return wrong statistics from every
// local diagonal function, while the 2.6.1 build bundled with PyPI's `parasail` 1.3.4
// wheel is sound in every function the aligners can select.
#pragma once

#include <parasail.h>

#include <string>

namespace morva {

struct ParasailLibrary {
  std::string path;     // the file that was loaded
  std::string version;  // "major.minor.patch" as the library reports it

  decltype(&::parasail_lookup_function) lookup_function;
  decltype(&::parasail_matrix_lookup) matrix_lookup;
  decltype(&::parasail_matrix_create) matrix_create;
  decltype(&::parasail_matrix_free) matrix_free;
  decltype(&::parasail_result_free) result_free;
  decltype(&::parasail_result_is_stats) result_is_stats;
  decltype(&::parasail_result_is_saturated) result_is_saturated;
  decltype(&::parasail_result_get_score) result_get_score;
  decltype(&::parasail_result_get_matches) result_get_matches;
  decltype(&::parasail_result_get_length) result_get_length;
};

// Loaded once, on first use, from the first of these that opens and exports every
// function above:
//   1. parasail/libparasail.so beside the module holding this code (PyPI's `parasail`
//      package installed in the same site-packages as the extension);
//   2. the file named at build time (MORVA_PARASAIL_LIBRARY: the configuring Python's
//      `parasail` package, which serves the native test runner);
//   3. the system library, libparasail.so.8.
// None loading is an internal error.
const ParasailLibrary& parasail_library();

}  // namespace morva
