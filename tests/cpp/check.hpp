// A tiny native test runner: TEST(name) { CHECK(cond); CHECK_EQ(a, b); }
#pragma once

#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace morva_test {

struct Case {
  const char* name;
  const char* file;  // the test file, as __FILE__ gives it
  std::function<void()> body;
};
inline std::vector<Case>& cases() {
  static std::vector<Case> all;
  return all;
}
struct Register {
  Register(const char* name, const char* file, std::function<void()> body) {
    cases().push_back({name, file, std::move(body)});
  }
};
struct Failure {
  std::string text;
};

template <class A, class B>
void check_eq(const A& a, const B& b, const char* file, int line, const char* text) {
  if (!(a == b)) {
    std::ostringstream os;
    os << file << ":" << line << ": " << text << " failed: " << a << " vs " << b;
    throw Failure{os.str()};
  }
}

}  // namespace morva_test

#define MORVA_TEST_CAT2(a, b) a##b
#define MORVA_TEST_CAT(a, b) MORVA_TEST_CAT2(a, b)
#define TEST(name)                                                                       \
  static void name();                                                                    \
  static morva_test::Register MORVA_TEST_CAT(register_, name)(#name, __FILE__, name);            \
  static void name()

#define CHECK(cond)                                                                      \
  do {                                                                                   \
    if (!(cond)) {                                                                       \
      std::ostringstream os_;                                                            \
      os_ << __FILE__ << ":" << __LINE__ << ": CHECK(" #cond ") failed";                 \
      throw morva_test::Failure{os_.str()};                                              \
    }                                                                                    \
  } while (0)

// The operands are compared inside one call, so temporaries they refer into (a member of
// a returned optional, the text of a returned error) live until the comparison is done.
#define CHECK_EQ(a, b) morva_test::check_eq((a), (b), __FILE__, __LINE__, #a " == " #b)
