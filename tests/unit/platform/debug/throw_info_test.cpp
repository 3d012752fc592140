// The throw information a debugger reads: decorated type names as the platform compiler
// spells them, and the blocks behind a throw, here read in this process's own memory.
#include "debug/debuggee/decorated_name.h"
#include "debug/debuggee/throw_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Standin::Debug;

namespace
{
    struct NameCase
    {
        const char* Mangled;
        const char* Decorated;
    };

    // Types are named by their mangled names, as std::type_info::name() gives them.
    const NameCase NameCases[] = {
        {"N5winrt13hresult_errorE", ".?AUhresult_error@winrt@@"},
        {"N5winrt24hresult_invalid_argumentE", ".?AUhresult_invalid_argument@winrt@@"},
        {"10_com_error", ".?AV_com_error@@"},
        {"N3ATL13CAtlExceptionE", ".?AVCAtlException@ATL@@"},
        {"12ComException", ".?AVComException@@"},
        {"i", ".J"}, // an HRESULT thrown as an integer
        {"j", ".K"},
        {"l", "._J"},
        {"y", "._K"},
        {"b", "._N"},
        {"d", ".N"},
        {"PKc", ".PEBD"},
        {"Pi", ".PEAJ"},
        {"PN5winrt13hresult_errorE", ".PEAUhresult_error@winrt@@"},
        {"St13runtime_error", ".?AVruntime_error@std@@"},
        {"NSt3__16vectorIiNS_9allocatorIiEEEE", ".?AV?$vector@JV?$allocator@J@__1@std@@@__1@std@@"},
        {"N4Pool5PoolTI10VideoFrameLi4EEE", ".?AV?$PoolT@VVideoFrame@@$03@Pool@@"},
        {"N12_GLOBAL__N_16HiddenE", ".?AVHidden@?A@@"},
    };
} // namespace

TEST(DecoratedTypeName, SpellsTypesAsThePlatformCompilerDoes)
{
    for (const NameCase& Each : NameCases)
        EXPECT_EQ(DecoratedTypeName(Each.Mangled), Each.Decorated) << "for " << Each.Mangled;
}

TEST(DecoratedTypeName, AnUnknownFormKeepsItsReadableName)
{
    // A lambda's closure type has no decorated form here.
    EXPECT_EQ(DecoratedTypeName("ZN4Test3RunEvEUlvE_"), ".?AVTest::Run()::{lambda()#1}@@");
}

namespace
{
    struct Base
    {
        virtual ~Base() = default;
        int Value = 1;
    };
    struct Other
    {
        virtual ~Other() = default;
        int Extra = 2;
    };
    struct Derived : Base, Other
    {
        int Own = 3;
    };

    template <typename T>
    T At(uint64_t Address)
    {
        T Value;
        std::memcpy(&Value, reinterpret_cast<const void*>(Address), sizeof(Value));
        return Value;
    }

    struct CatchableType
    {
        std::string Name;
        int32_t Displacement;
        uint32_t Size;
    };

    // Follows the blocks the way a debugger does: every reference relative to the base.
    std::vector<CatchableType> CatchableTypes(const ThrowInformation& Information)
    {
        std::vector<CatchableType> Result;
        const uint64_t Base = Information.ModuleBase;
        const uint64_t Array = Base + At<uint32_t>(Information.ThrowInfo + ThrowInfoCatchableTypeArray);
        const uint32_t Count = At<uint32_t>(Array);
        for (uint32_t Index = 0; Index < Count; ++Index)
        {
            const uint64_t Catchable = Base + At<uint32_t>(Array + 4 + 4 * Index);
            const uint64_t Descriptor = Base + At<uint32_t>(Catchable + CatchableTypeTypeDescriptor);
            Result.push_back({reinterpret_cast<const char*>(Descriptor + TypeDescriptorName),
                              At<int32_t>(Catchable + CatchableTypeDisplacement), At<uint32_t>(Catchable + CatchableTypeObjectSize)});
        }
        return Result;
    }
} // namespace

TEST(ThrowInformation, ListsTheTypeFirstThenItsBasesWithTheirOffsets)
{
    const ThrowInformation Information = ThrowInformationOf(typeid(Derived), sizeof(Derived));
    ASSERT_NE(Information.ThrowInfo, 0u);
    EXPECT_LT(Information.ThrowInfo - Information.ModuleBase, uint64_t(1) << 32) << "within reach of 32-bit offsets";
    const std::vector<CatchableType> Types = CatchableTypes(Information);
    ASSERT_EQ(Types.size(), 3u);
    EXPECT_EQ(Types[0].Name, ".?AVDerived@?A@@");
    EXPECT_EQ(Types[0].Size, sizeof(Derived));
    EXPECT_EQ(Types[1].Name, ".?AVBase@?A@@");
    EXPECT_EQ(Types[1].Displacement, 0);
    EXPECT_EQ(Types[2].Name, ".?AVOther@?A@@");
    const Derived Object;
    EXPECT_EQ(Types[2].Displacement, reinterpret_cast<const char*>(static_cast<const Other*>(&Object)) - reinterpret_cast<const char*>(&Object));
}

TEST(ThrowInformation, IsBuiltOncePerTypeAndLearnsTheSizeLater)
{
    const ThrowInformation First = ThrowInformationOf(typeid(std::logic_error), 0);
    const ThrowInformation Second = ThrowInformationOf(typeid(std::logic_error), sizeof(std::logic_error));
    EXPECT_EQ(First.ThrowInfo, Second.ThrowInfo);
    const std::vector<CatchableType> Types = CatchableTypes(Second);
    ASSERT_GE(Types.size(), 2u) << "std::logic_error and std::exception";
    EXPECT_EQ(Types[0].Name, ".?AVlogic_error@std@@");
    EXPECT_EQ(Types[0].Size, sizeof(std::logic_error));
    EXPECT_EQ(Types.back().Name, ".?AVexception@std@@");
}
