#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "check.hpp"
#include "morva/core/result.hpp"

using morva::Error;
using morva::Result;

// Accessors on a temporary return values, on a named result references into it.
using R = Result<std::vector<int>>;
static_assert(std::is_same_v<decltype(std::declval<R>().error()), std::string>);
static_assert(std::is_same_v<decltype(std::declval<R>().value()), std::vector<int>>);
static_assert(std::is_same_v<decltype(std::declval<R&>().error()), const std::string&>);
static_assert(std::is_same_v<decltype(std::declval<R&>().value()), std::vector<int>&>);
static_assert(std::is_same_v<decltype(std::declval<const R&>().value()), const std::vector<int>&>);

namespace {

R failing() { return Error{"a message long enough to live on the heap, not in the string itself"}; }
R succeeding() { return std::vector<int>(100, 7); }

}  // namespace

TEST(result_accessors_on_temporaries_outlive_them) {
  // Bound the way CHECK_EQ binds its operands: the temporary is gone before the use.
  auto&& message = failing().error();
  CHECK_EQ(message, std::string("a message long enough to live on the heap, not in the string itself"));
  auto&& values = succeeding().value();
  CHECK_EQ(values.size(), size_t{100});
  CHECK_EQ(values[99], 7);

  R named = failing();
  CHECK_EQ(&named.error(), &named.error());
  CHECK(!named.ok());
  CHECK(R(std::vector<int>{}).ok());
}
