// TanimotoBit and TanimotoReal: the Tanimoto distance on fingerprint instances.
#include "kernels/molecules/tanimoto.hpp"

#include "binding/module.hpp"
#include "utils/fingerprints.hpp"

namespace morva::py {
namespace {

// Shared by both classes: Item fixes the fingerprint class both arguments must be, so TanimotoBit
// rejects a RealFingerprint at argument conversion, and Object supplies the kernel field.
template <class Object, class Item>
PyObject* tanimoto_call(const Object& k, Args& a) {
  // Arguments are taken as Shared handles and dereferenced, so the native call reads the
  // fingerprint objects in place.
  Shared<Item> first = a.get<Shared<Item>>(0);
  Shared<Item> second = a.get<Shared<Item>>(1);
  // Traced on the bit example: set bits {0,2,3} and {0,1,2} share 2 of 4 bits in their union,
  // giving 1 - 2/4 = 0.5.
  return to_py(k.kernel.call(*first, *second));
}

const Signature kBitNew{"TanimotoBit.__new__", {}};
const Signature kBitCall{"TanimotoBit.call",
                         {{"a", "BitFingerprint"}, {"b", "BitFingerprint"}},
                         "float",
                         "Distance between two BitFingerprint objects.\n\n"
                         "Example:\n"
                         "    >>> k = TanimotoBit()\n"
                         "    >>> k.call(BitFingerprint.from_list([True, False, True, True]),\n"
                         "    ...        BitFingerprint.from_list([True, True, True, False]))\n"
                         "    0.5"};
// No parameters and no settings: a default-constructed object holding the stateless kernel.
TanimotoBitObject make_bit(Args&) { return {}; }

void define_bit(ClassBuilder<TanimotoBitObject>& c) {
  c.name("morva.kernels.molecules.TanimotoBit")
      .doc("Tanimoto distance between BitFingerprint objects: 1 - |A ∩ B| / |A ∪ B|, with A and B\n"
           "the sets of set bits. Two fingerprints without set bits are at distance 0.");
  c.constructor<&kBitNew, &make_bit>();
  c.call<&kBitCall, &tanimoto_call<TanimotoBitObject, BitFingerprint>>();
}

const Signature kRealNew{"TanimotoReal.__new__", {}};
// Real example: dot = 1 and squared norms 2 and 2, so 1 - 1/(2 + 2 - 1) = 2/3, printed in single
// precision as 0.6666666269302368.
const Signature kRealCall{"TanimotoReal.call",
                          {{"a", "RealFingerprint"}, {"b", "RealFingerprint"}},
                          "float",
                          "Distance between two RealFingerprint objects.\n\n"
                          "Example:\n"
                          "    >>> k = TanimotoReal()\n"
                          "    >>> k.call(RealFingerprint.from_list([1.0, 0.0, 1.0]),\n"
                          "    ...        RealFingerprint.from_list([0.0, 1.0, 1.0]))\n"
                          "    0.6666666269302368"};
TanimotoRealObject make_real(Args&) { return {}; }

void define_real(ClassBuilder<TanimotoRealObject>& c) {
  c.name("morva.kernels.molecules.TanimotoReal")
      .doc("Tanimoto distance between RealFingerprint objects:\n"
           "1 - dot(a, b) / (||a||² + ||b||² - dot(a, b)), in single precision. Two all-zero\n"
           "fingerprints are at distance 0; negative values can give distances above 1.");
  c.constructor<&kRealNew, &make_real>();
  c.call<&kRealCall, &tanimoto_call<TanimotoRealObject, RealFingerprint>>();
}

}  // namespace
}  // namespace morva::py

MORVA_DEFINE_CLASS(morva::py::TanimotoBitObject, morva::py::define_bit)
MORVA_DEFINE_CLASS(morva::py::TanimotoRealObject, morva::py::define_real)

namespace morva::py {
// Registered in morva.kernels.molecules; the dispatch's TanimotoBit and TanimotoReal arms name
// these same holder types.
MORVA_REGISTER_CLASS("morva.kernels.molecules", "TanimotoBit", TanimotoBitObject);
MORVA_REGISTER_CLASS("morva.kernels.molecules", "TanimotoReal", TanimotoRealObject);
}  // namespace morva::py
