// A protein structure item: a shared, read-only handle on one loaded structure record.
// Copies share the record; the last handle to go frees it, on whatever thread.
#pragma once

#include <memory>
#include <string>

#include "morva/core/result.hpp"
#include "morva/kernels/usalign/wrapper.hpp"

namespace morva {

// Sole owner of one non-null record; frees it on destruction.
class PdbStructureInner {
 public:
  explicit PdbStructureInner(::PdbStructure* record) : record_(record) {}
  ~PdbStructureInner() { usalign_free_pdb(record_); }
  PdbStructureInner(const PdbStructureInner&) = delete;
  PdbStructureInner& operator=(const PdbStructureInner&) = delete;

  const ::PdbStructure* record() const { return record_; }

 private:
  ::PdbStructure* record_;
};

class PdbStructure {
 public:
  // Reads the first chain of a PDB file (plain, ".gz", ".bz2", or "-" for standard input).
  static Result<PdbStructure> load(const std::string& path);

  const ::PdbStructure* record() const { return inner_->record(); }
  // Number of handles sharing the record.
  long use_count() const { return inner_.use_count(); }

 private:
  explicit PdbStructure(std::shared_ptr<const PdbStructureInner> inner) : inner_(std::move(inner)) {}

  std::shared_ptr<const PdbStructureInner> inner_;
};

}  // namespace morva
