#include "check.hpp"

int main() {
  int passed = 0, failed = 0;
  for (auto& c : morva_test::cases()) {
    try {
      c.body();
      ++passed;
    } catch (const morva_test::Failure& f) {
      ++failed;
      std::cerr << "FAIL " << c.name << ": " << f.text << "\n";
    } catch (const std::exception& e) {
      ++failed;
      std::cerr << "FAIL " << c.name << ": exception: " << e.what() << "\n";
    }
  }
  std::cout << "native: " << passed << " passed, " << failed << " failed\n";
  return failed == 0 ? 0 : 1;
}
