// The structure wrapper: loads records with our PDB reader and secondary-structure
// assignment, and aligns them with our TM-align. Exceptions never cross this interface.
#include "morva/kernels/usalign/wrapper.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "morva/core/io/buffered_file.hpp"
#include "morva/core/io/byte_source.hpp"
#include "morva/kernels/usalign/pdb_reader.hpp"
#include "morva/kernels/usalign/record.hpp"
#include "morva/kernels/usalign/secondary_structure.hpp"
#include "morva/kernels/usalign/tm_align.hpp"

extern "C" const char* const ATOM_OPT = " CA ";

namespace {

using morva::usalign::Vec3;

// Why the last load on this thread failed, when the file itself was at fault.
thread_local std::string load_error;

// Owns a record under construction, so that a failure part-way leaks nothing.
struct RecordDeleter {
  void operator()(PdbStructure* r) const { usalign_free_pdb(r); }
};
using RecordPtr = std::unique_ptr<PdbStructure, RecordDeleter>;

PdbStructure* load_chain(const char* path) {
  auto opened = morva::FileReader::open_input(path);
  if (!opened) return nullptr;
  auto read = morva::usalign::read_first_chain(opened.value(), ATOM_OPT);
  if (!read) {
    // Told are only the refusals of a structure file that a lenient reader would have
    // loaded in part: a cut or damaged compressed stream, a bad coordinate, an overlong
    // chain. A file the system cannot read, one that is not text, and one that is not the
    // compressed data its name says fail with the plain message, like a missing file.
    const std::string& why = read.error();
    if (!morva::is_os_error_text(why) && why != morva::kInvalidUtf8Text && !opened.value().foreign_input())
      load_error = why;
    return nullptr;
  }
  const morva::usalign::ChainTrace& trace = read.value();
  if (trace.ca.size() < 3) return nullptr;
  const std::size_t n = trace.ca.size();
  RecordPtr r(new PdbStructure{nullptr, nullptr, nullptr, nullptr, 0, trace.mol_type});
  r->ca = new Vec3[n];
  r->resnum = new int[n];
  r->seq = new char[n + 1];
  r->sec = new char[n + 1];
  std::copy(trace.ca.begin(), trace.ca.end(), r->ca);
  std::copy(trace.resnum.begin(), trace.resnum.end(), r->resnum);
  r->len = static_cast<int>(n);
  std::memcpy(r->seq, trace.seq.data(), n);
  r->seq[n] = '\0';
  morva::usalign::assign_secondary_structure(trace.ca.data(), n, r->sec);
  r->sec[n] = '\0';
  return r.release();
}

void run_tmalign(const PdbStructure& a, const PdbStructure& b, float* tm1, float* tm2, float* rmsd,
                 int* n_aligned, bool fast) {
  const bool use_fast = morva::usalign::effective_fast(a.len, b.len, fast);
  if (a.len < 1 || b.len < 1) throw std::invalid_argument("empty structure record");
  const auto result = morva::usalign::tm_align({a.ca, a.resnum, a.sec, a.len}, {b.ca, b.resnum, b.sec, b.len}, use_fast,
                                               a.mol_type + b.mol_type > 0);
  *tm1 = static_cast<float>(result.tm_by_second);
  *tm2 = static_cast<float>(result.tm_by_first);
  *rmsd = static_cast<float>(result.rmsd);
  *n_aligned = result.n_aligned;
}

}  // namespace

extern "C" {

PdbStructure* usalign_load_pdb(const char* path) {
  load_error.clear();
  if (path == nullptr) return nullptr;
  try {
    return load_chain(path);
  } catch (...) {
    return nullptr;
  }
}

const char* usalign_load_error(void) { return load_error.c_str(); }

void usalign_free_pdb(PdbStructure* record) {
  if (record == nullptr) return;
  delete[] record->ca;
  delete[] record->resnum;
  delete[] record->seq;
  delete[] record->sec;
  delete record;
}

int usalign_align_structures(const PdbStructure* a, const PdbStructure* b, float* tm1, float* tm2,
                             float* rmsd, int* n_aligned, int fast) {
  if (a == nullptr || b == nullptr) return 1;
  try {
    run_tmalign(*a, *b, tm1, tm2, rmsd, n_aligned, fast != 0);
    return 0;
  } catch (...) {
    return 2;
  }
}
}
