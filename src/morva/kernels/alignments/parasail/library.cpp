#include "morva/kernels/alignments/parasail/library.hpp"

#include <dlfcn.h>

#include <optional>
#include <vector>

#include "morva/core/errors.hpp"

namespace morva {
namespace {

// Directory of the shared object (or executable) that holds this code.
std::string own_directory() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&parasail_library), &info) == 0 || info.dli_fname == nullptr) return {};
  std::string path = info.dli_fname;
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::vector<std::string> candidates() {
  std::vector<std::string> paths;
  if (const std::string dir = own_directory(); !dir.empty()) paths.push_back(dir + "/parasail/libparasail.so");
#ifdef MORVA_PARASAIL_LIBRARY
  paths.push_back(MORVA_PARASAIL_LIBRARY);
#endif
  paths.push_back("libparasail.so.8");
  return paths;
}

template <class F>
bool bind(void* handle, const char* name, F& slot) {
  slot = reinterpret_cast<F>(dlsym(handle, name));
  return slot != nullptr;
}

std::optional<ParasailLibrary> open_library(const std::string& path) {
  // Local and deep binding: the library's calls into itself stay inside this file even
  // when another build of it is loaded globally in the same process. Sanitizer runtimes
  // refuse deep binding (it would bypass their interceptors), so their builds bind locally.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr int kBinding = RTLD_NOW | RTLD_LOCAL;
#else
  constexpr int kBinding = RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND;
#endif
  void* handle = dlopen(path.c_str(), kBinding);
  if (handle == nullptr) return std::nullopt;
  ParasailLibrary lib;
  lib.path = path;
  void (*version)(int*, int*, int*) = nullptr;
  const bool complete = bind(handle, "parasail_version", version) &&
                        bind(handle, "parasail_lookup_function", lib.lookup_function) &&
                        bind(handle, "parasail_matrix_lookup", lib.matrix_lookup) &&
                        bind(handle, "parasail_matrix_create", lib.matrix_create) &&
                        bind(handle, "parasail_matrix_free", lib.matrix_free) &&
                        bind(handle, "parasail_result_free", lib.result_free) &&
                        bind(handle, "parasail_result_is_stats", lib.result_is_stats) &&
                        bind(handle, "parasail_result_is_saturated", lib.result_is_saturated) &&
                        bind(handle, "parasail_result_get_score", lib.result_get_score) &&
                        bind(handle, "parasail_result_get_matches", lib.result_get_matches) &&
                        bind(handle, "parasail_result_get_length", lib.result_get_length);
  if (!complete) {
    dlclose(handle);
    return std::nullopt;
  }
  int major = 0, minor = 0, patch = 0;
  version(&major, &minor, &patch);
  lib.version = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  // The handle stays open for the life of the process.
  return lib;
}

ParasailLibrary load() {
  std::string tried;
  for (const std::string& path : candidates()) {
    if (auto lib = open_library(path)) return *std::move(lib);
    tried += (tried.empty() ? "" : ", ") + path;
  }
  internal_error("the alignment library (libparasail) could not be loaded; tried " + tried);
}

}  // namespace

const ParasailLibrary& parasail_library() {
  static const ParasailLibrary library = load();
  return library;
}

}  // namespace morva
