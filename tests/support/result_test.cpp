/*
 * Checks how a Result is built and read back, first where value and error share one type, then
 * where the types differ or the value is void.
 */
#include "support/result.h"

#include <gtest/gtest.h>

#include <string>

#include "support/command_error.h"

namespace zoz::support {
namespace {

Result<std::string, std::string> same_types(bool ok) {
  // Both types are std::string here, so fail has to mark the error; a bare string becomes the
  // value.
  if (!ok) return fail(std::string("refused"));
  return std::string("value");
}

TEST(Result, APlainValueIsAValueEvenWhenBothTypesAgree) {
  auto good = same_types(true);
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, "value");
  auto bad = same_types(false);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "refused");
}

TEST(Result, ValuesAndErrorsOfDistinctTypesConvertImplicitly) {
  auto make = [](int n) -> CommandResult<int> {
    if (n < 0) return CommandError{"x_invalid", "负数", false};
    return n;
  };
  EXPECT_EQ(make(3).value(), 3);
  EXPECT_EQ(make(-1).error().code, "x_invalid");
  // With no value to hand over, Ok{} stands for success.
  Result<void, std::string> done = Ok{};
  EXPECT_TRUE(done);
  Result<void, std::string> failed = fail(std::string("no"));
  EXPECT_EQ(failed.error(), "no");
}

}  // namespace
}  // namespace zoz::support
