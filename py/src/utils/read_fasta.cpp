// read_fasta: (header, sequence) pairs of a FASTA file.
#include "morva/utils/read_fasta.hpp"

#include "binding/module.hpp"

namespace morva::py {
namespace {

// Name, a single str parameter path, the return annotation and the docstring that Python users
// see.
const Signature kReadFasta{
    "read_fasta",
    {{"path", "str"}},
    "builtins.list[tuple[str, str]]",
    "Read a FASTA file into a list of (header, sequence) tuples, in file order.\n\n"
    "The header is the description line without its '>'; the sequence is the\n"
    "concatenation of the record's following lines. Lines are stripped of white space\n"
    "at both ends and blank lines are skipped; lines before the first header are\n"
    "ignored. A path ending in .gz or .bz2 is decompressed, and \"-\" reads standard\n"
    "input. Raises IOError when the file cannot be read, is not UTF-8, or is a damaged\n"
    "or cut compressed stream."};

// Reads every record in one call; a read failure becomes IOError carrying the reader's text, and
// otherwise the pairs are converted with to_py in file order.
PyObject* read_fasta(Args& a) {
  const auto path = a.get<std::string>(0);
  auto records = morva::read_fasta(path);
  if (!records) throw_error(PyExc_IOError, records.error());
  return to_py(records.value());
}

}  // namespace

// Exposes the function as read_fasta in morva.utils.
MORVA_REGISTER_FUNCTION("morva.utils", read_fasta, kReadFasta);

}  // namespace morva::py
