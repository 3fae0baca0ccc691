// Runs every registered case, or with arguments only the cases of the named test files
// ("test_random" runs tests/cpp/test_random.cpp). A name that matches no file fails.
#include <cstring>
#include <set>
#include <string>

#include "check.hpp"

namespace {

// "tests/cpp/test_random.cpp" -> "test_random"
std::string file_stem(const char* path) {
  const char* slash = std::strrchr(path, '/');
  std::string name = slash ? slash + 1 : path;
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace

int main(int argc, char** argv) {
  const std::set<std::string> wanted(argv + 1, argv + argc);
  std::set<std::string> matched;
  int passed = 0, failed = 0;
  for (auto& c : morva_test::cases()) {
    const std::string stem = file_stem(c.file);
    if (!wanted.empty() && !wanted.contains(stem)) continue;
    matched.insert(stem);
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
  for (const std::string& name : wanted) {
    if (matched.contains(name)) continue;
    ++failed;
    std::cerr << "FAIL " << name << ": no test file of that name\n";
  }
  std::cout << "native: " << passed << " passed, " << failed << " failed\n";
  return failed == 0 ? 0 : 1;
}
