// __FUNCTION__ as the Windows compiler spells it: qualified, with template arguments, and
// "class " before class-type arguments.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace FunctionNameTest
{
    template <int N>
    struct Counted
    {
        std::string Name() const
        {
            return __FUNCTION__;
        }
    };

    template <typename T, unsigned Size>
    struct Buffer
    {
        static std::string Name()
        {
            return __FUNCTION__;
        }
    };

    struct Owner
    {
        struct Nested
        {
        };
    };

    template <typename T>
    struct Generator
    {
        std::string Name()
        {
            return __FUNCTION__;
        }
    };
} // namespace FunctionNameTest

TEST(FunctionNameTest, NonTypeTemplateArgumentsAreWrittenAsTheirValues)
{
    EXPECT_EQ(FunctionNameTest::Counted<1>{}.Name(), "FunctionNameTest::Counted<1>::Name");
    EXPECT_EQ((FunctionNameTest::Buffer<FunctionNameTest::Owner, 32>::Name()), "FunctionNameTest::Buffer<class FunctionNameTest::Owner, 32>::Name");
}

TEST(FunctionNameTest, ClassTypeArgumentsCarryTheClassKeyword)
{
    EXPECT_EQ(FunctionNameTest::Generator<FunctionNameTest::Owner::Nested>{}.Name(),
              "FunctionNameTest::Generator<class FunctionNameTest::Owner::Nested>::Name");
    EXPECT_EQ(FunctionNameTest::Generator<int>{}.Name(), "FunctionNameTest::Generator<int>::Name");
}
