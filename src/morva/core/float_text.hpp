// Plain decimal text of a floating value: the shortest digits that read back to
// the same value, written without exponent ("1", "0.1", "0.0000001", "30000000000"), with
// "-0", "NaN", "inf" and "-inf" for the special values. Used wherever a weight or distance
// is printed for people or written to a text file.
#pragma once

#include <string>

namespace morva {

void append_float_text(std::string& out, float value);
std::string float_text(float value);
// The same text for a double-precision value, with the digits that read back as that double.
void append_double_text(std::string& out, double value);
std::string double_text(double value);

}  // namespace morva
