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

#define CHECK_EQ(a, b)                                                                   \
  do {                                                                                   \
    auto&& a_ = (a);                                                                     \
    auto&& b_ = (b);                                                                     \
    if (!(a_ == b_)) {                                                                   \
      std::ostringstream os_;                                                            \
      os_ << __FILE__ << ":" << __LINE__ << ": " #a " == " #b " failed: " << a_         \
          << " vs " << b_;                                                               \
      throw morva_test::Failure{os_.str()};                                              \
    }                                                                                    \
  } while (0)
