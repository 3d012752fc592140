// RoGetActivationFactory over the stand-in's catalog of runtime classes.
#include "counted_object.h"
#include "com/missing_values.h"

#include <standin/activation.h>

#include <winrt/Windows.Foundation.h>

#include <gtest/gtest.h>

namespace TestObjects
{
    // A runtime class known only to this test.
    struct TestRuntimeClass : winrt::Windows::Foundation::IInspectable
    {
    };
} // namespace TestObjects

namespace winrt::impl
{
    // Ties the C++ type to its runtime name: get_activation_factory<TestRuntimeClass> is given no
    // string and takes the name from here. It must match the name registered in SetUp letter for
    // letter, or the lookup by type finds nothing.
    template <>
    inline constexpr wchar_t const* name_v<TestObjects::TestRuntimeClass> = L"Corvisto.Tests.TestRuntimeClass";
} // namespace winrt::impl

namespace
{
    using TestObjects::CountedObject;

    class ActivationTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            // The callback captures this, so the registration must not outlive the fixture.
            // QueryInterface adds the reference that the caller then owns, and its result is
            // passed on unchanged. The count goes up before the query, so refused queries are
            // counted too.
            Standin::RegisterActivationFactory(L"Corvisto.Tests.TestRuntimeClass", [this](REFIID Iid, void** Factory) {
                ++m_Activations;
                return m_Factory->QueryInterface(Iid, Factory);
            });
        }
        void TearDown() override
        {
            // Unregistered before the release, because the callback uses m_Factory. The result is
            // ignored: UnregisteredClassIsGone has already removed the entry by now.
            Standin::UnregisterActivationFactory(L"Corvisto.Tests.TestRuntimeClass");
            m_Factory->Release();
        }

        // The fixture owns the creation reference, so the count is 1 whenever no test holds a
        // factory.
        CountedObject* m_Factory = new CountedObject;
        int m_Activations = 0;
    };

    TEST_F(ActivationTest, UnknownClassIsNotRegistered)
    {
        winrt::hstring Name(L"Corvisto.Tests.NoSuchClass");
        // Starts as a non-null value so that the null check below proves the failing call wrote to
        // it.
        void* Factory = reinterpret_cast<void*>(1);
        EXPECT_EQ(RoGetActivationFactory(static_cast<HSTRING>(get_abi(Name)), IID_IInspectable, &Factory), Standin::RegdbClassNotRegistered);
        EXPECT_EQ(Factory, nullptr);
        // A null HSTRING is the empty string, which is looked up like any other unknown name.
        EXPECT_EQ(RoGetActivationFactory(nullptr, IID_IInspectable, &Factory), Standin::RegdbClassNotRegistered);
        // The class is unknown here as well, so E_POINTER shows that the missing out pointer takes
        // precedence.
        EXPECT_EQ(RoGetActivationFactory(static_cast<HSTRING>(get_abi(Name)), IID_IInspectable, nullptr), E_POINTER);
    }

    TEST_F(ActivationTest, RegisteredFactoryIsQueriedForTheInterfaceAsked)
    {
        winrt::hstring Name(L"Corvisto.Tests.TestRuntimeClass");
        void* Factory = nullptr;
        ASSERT_EQ(RoGetActivationFactory(static_cast<HSTRING>(get_abi(Name)), IID_IClosable, &Factory), S_OK);
        EXPECT_EQ(Factory, static_cast<ABI::Windows::Foundation::IClosable*>(m_Factory));
        EXPECT_EQ(m_Factory->References(), 2u);
        // Given back before the next call overwrites Factory, as the pointer would otherwise be
        // lost with its reference.
        static_cast<IUnknown*>(Factory)->Release();

        // Factory still holds the old address here, so the null check that follows shows that a
        // refused query clears it.
        EXPECT_EQ(RoGetActivationFactory(static_cast<HSTRING>(get_abi(Name)), IID_IAgileObject, &Factory), E_NOINTERFACE);
        EXPECT_EQ(Factory, nullptr);
        // One successful activation and one refused with E_NOINTERFACE: 1 + 1 = 2.
        EXPECT_EQ(m_Activations, 2);
    }

    TEST_F(ActivationTest, ProjectionFindsTheFactoryByTheClassName)
    {
        {
            // The block ends the com_ptr's life before the reference count is checked for 1 below.
            winrt::com_ptr<ABI::Windows::Foundation::IClosable> Factory =
                winrt::get_activation_factory<TestObjects::TestRuntimeClass, ABI::Windows::Foundation::IClosable>();
            ASSERT_TRUE(Factory);
            Factory->Close();
            EXPECT_EQ(m_Factory->CloseCount(), 1);
        }
        EXPECT_EQ(m_Factory->References(), 1u);
        EXPECT_THROW(winrt::get_activation_factory<IInspectable>(L"Corvisto.Tests.NoSuchClass"), winrt::hresult_error);
    }

    TEST_F(ActivationTest, UnregisteredClassIsGone)
    {
        EXPECT_TRUE(Standin::UnregisterActivationFactory(L"Corvisto.Tests.TestRuntimeClass"));
        EXPECT_FALSE(Standin::UnregisterActivationFactory(L"Corvisto.Tests.TestRuntimeClass"));
        try
        {
            winrt::get_activation_factory<IInspectable>(L"Corvisto.Tests.TestRuntimeClass");
            ADD_FAILURE() << "an unregistered class was activated";
        }
        catch (const winrt::hresult_error& Error)
        {
            EXPECT_EQ(Error.code(), Standin::RegdbClassNotRegistered);
        }
    }
} // namespace
