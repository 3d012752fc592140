// winrt::com_ptr and the projected IUnknown: references are added and released exactly
// as COM says.
#include "counted_object.h"

#include <winrt/Windows.Foundation.h>

#include <gtest/gtest.h>

namespace
{
    using TestObjects::CountedObject;
    using ClosableAbi = ABI::Windows::Foundation::IClosable;

    // The creator's reference is handed to the test's com_ptr.
    class ComPtrTest : public testing::Test
    {
    protected:
        // Members are initialised in order of declaration, so m_Destroyed is not set yet when its
        // address is passed, and its own initialiser writes false afterwards. There is no
        // TearDown: each test has to give up the creator's reference itself.
        CountedObject* m_Object = new CountedObject(&m_Destroyed);
        bool m_Destroyed = false;
    };

    TEST_F(ComPtrTest, CopyAddsAReferenceAndDestructionReleasesIt)
    {
        {
            winrt::com_ptr<ClosableAbi> First;
            First.attach(m_Object);
            EXPECT_EQ(m_Object->References(), 1u) << "attach takes the reference over";
            {
                winrt::com_ptr<ClosableAbi> Second = First;
                EXPECT_EQ(m_Object->References(), 2u);
                winrt::com_ptr<ClosableAbi> Third;
                // Third starts empty so that copy assignment is tested besides copy construction.
                // First, Second and Third make 3 references.
                Third = Second;
                EXPECT_EQ(m_Object->References(), 3u);
                Third = Third;
                EXPECT_EQ(m_Object->References(), 3u) << "self-assignment changes nothing";
            }
            // Second and Third have ended with the inner block: 3 - 2 = 1.
            EXPECT_EQ(m_Object->References(), 1u);
            winrt::com_ptr<ClosableAbi> Moved = std::move(First);
            EXPECT_EQ(m_Object->References(), 1u) << "a move transfers the reference";
            EXPECT_FALSE(First);
            EXPECT_TRUE(Moved);
        }
        // Moved held the last reference. First was emptied by the move and has nothing to release.
        EXPECT_TRUE(m_Destroyed);
    }

    TEST_F(ComPtrTest, DetachGivesTheReferenceAwayAndNullReleases)
    {
        winrt::com_ptr<ClosableAbi> Pointer;
        Pointer.attach(m_Object);
        // The reference now belongs to Raw, so the count stays 1 and someone has to release it.
        // Attaching it again below does that without an AddRef.
        ClosableAbi* Raw = Pointer.detach();
        EXPECT_EQ(Raw, m_Object);
        EXPECT_EQ(Pointer.get(), nullptr);
        EXPECT_EQ(m_Object->References(), 1u);

        Pointer.attach(Raw);
        Pointer = nullptr;
        EXPECT_TRUE(m_Destroyed);
    }

    TEST_F(ComPtrTest, CopyFromAndCopyToEachAddOneReference)
    {
        winrt::com_ptr<ClosableAbi> Pointer;
        // Unlike attach, copy_from adds a reference: the creator's and Pointer's make 2.
        Pointer.copy_from(m_Object);
        EXPECT_EQ(m_Object->References(), 2u);
        Pointer.copy_from(m_Object);
        EXPECT_EQ(m_Object->References(), 2u) << "copying the held pointer again adds nothing";
        ClosableAbi* Out = nullptr;
        Pointer.copy_to(&Out);
        EXPECT_EQ(Out, m_Object);
        EXPECT_EQ(m_Object->References(), 3u);
        // Undoes the reference from copy_to, 3 - 1 = 2, and clearing Pointer leaves 1. That one is
        // the creator's, which was never attached and must be released by hand.
        Out->Release();
        Pointer = nullptr;
        EXPECT_EQ(m_Object->References(), 1u);
        m_Object->Release();
    }

    TEST_F(ComPtrTest, PutReleasesWhatWasHeldBeforeReceiving)
    {
        bool OtherDestroyed = false;
        winrt::com_ptr<ClosableAbi> Pointer;
        // A second object with its own flag, so that the release of the old pointer can be told
        // apart from what happens to m_Object.
        Pointer.attach(new CountedObject(&OtherDestroyed));
        *Pointer.put() = m_Object;
        EXPECT_TRUE(OtherDestroyed) << "put must release the previous reference";
        EXPECT_EQ(m_Object->References(), 1u);
        // put_void releases the held reference before the same pointer is stored again. Without
        // this extra one the count would go 1 to 0 and a destroyed object would be stored; with
        // it, it goes 2 to 1.
        m_Object->AddRef();
        *Pointer.put_void() = m_Object;
        EXPECT_EQ(m_Object->References(), 1u);
    }

    TEST_F(ComPtrTest, AsQueriesAndThrowsNoInterfaceWhenMissing)
    {
        winrt::com_ptr<ClosableAbi> Pointer;
        Pointer.attach(m_Object);
        {
            // The query adds a reference for Inspectable, which the end of the block takes back
            // before the count is checked.
            winrt::com_ptr<IInspectable> Inspectable = Pointer.as<IInspectable>();
            EXPECT_EQ(m_Object->References(), 2u);
            EXPECT_TRUE(Inspectable);
        }
        EXPECT_EQ(m_Object->References(), 1u);
        try
        {
            Pointer.as<IAgileObject>();
            ADD_FAILURE() << "as<> of a missing interface did not throw";
        }
        catch (const winrt::hresult_no_interface& Error)
        {
            EXPECT_EQ(Error.code(), E_NOINTERFACE);
        }
        EXPECT_FALSE(Pointer.try_as<IAgileObject>());
        EXPECT_EQ(m_Object->References(), 1u) << "a failed query must leave no reference behind";
        // An empty com_ptr has no object to query, and try_as answers with another empty pointer.
        EXPECT_FALSE(winrt::com_ptr<ClosableAbi>().try_as<IInspectable>());
    }

    TEST_F(ComPtrTest, CaptureCallsWithTheInterfaceIdentifier)
    {
        winrt::com_ptr<ClosableAbi> Source;
        Source.attach(m_Object);
        winrt::com_ptr<IInspectable> Captured;
        // capture supplies the identifier of IInspectable, taken from the type of Captured, and
        // the place for the result. The reference added by the query stays with Captured, so with
        // Source there are 2.
        Captured.capture([&](REFIID Iid, void** Result) { return Source->QueryInterface(Iid, Result); });
        EXPECT_EQ(static_cast<void*>(Captured.get()), static_cast<void*>(m_Object));
        EXPECT_EQ(m_Object->References(), 2u);

        winrt::com_ptr<IAgileObject> Missing;
        using QueryMethod = HRESULT (STDMETHODCALLTYPE IUnknown::*)(REFIID, void**);
        // The form that takes an object and a method. The cast picks the two-parameter
        // QueryInterface, since the name alone may be overloaded. A failing HRESULT becomes an
        // exception here, whereas try_capture reports it as false.
        EXPECT_THROW(Missing.capture(Source, static_cast<QueryMethod>(&IUnknown::QueryInterface)), winrt::hresult_no_interface);
        EXPECT_FALSE(Missing.try_capture([&](REFIID Iid, void** Result) { return Source->QueryInterface(Iid, Result); }));
        EXPECT_EQ(m_Object->References(), 2u);
    }

    TEST_F(ComPtrTest, ComparesByObject)
    {
        winrt::com_ptr<ClosableAbi> First;
        First.attach(m_Object);
        winrt::com_ptr<ClosableAbi> Second = First;
        winrt::com_ptr<ClosableAbi> Empty;
        EXPECT_TRUE(First == Second);
        EXPECT_TRUE(Empty == nullptr);
        EXPECT_FALSE(First == Empty);
        // Ordering goes by the pointer held, so two pointers to one object are neither less nor
        // greater.
        EXPECT_FALSE(First < Second);
    }

    TEST(GuidTest, InterfaceIdentifiersComeFromTheAbiInterface)
    {
        EXPECT_TRUE(winrt::guid_of<IInspectable>() == winrt::guid(IID_IInspectable));
        EXPECT_TRUE(winrt::guid_of<winrt::Windows::Foundation::IClosable>() == winrt::guid(IID_IClosable));
        const winrt::guid Value(IID_IAgileObject);
        // Bound through the conversion that lets a winrt::guid be passed where the Windows API
        // expects a GUID.
        const GUID& Back = Value;
        EXPECT_TRUE(IsEqualGUID(Back, IID_IAgileObject)) << "a guid reads as the GUID it was made from";
        EXPECT_FALSE(winrt::guid(IID_IUnknown) == winrt::guid(IID_IInspectable));
    }

    TEST_F(ComPtrTest, ProjectedInterfacesShareTheObjectAndCallThrough)
    {
        // take_ownership_from_abi adopts the creator's reference without an AddRef. The count is 1
        // here and 2 once Closable exists.
        winrt::Windows::Foundation::IInspectable Inspectable(static_cast<ClosableAbi*>(m_Object), winrt::take_ownership_from_abi);
        {
            winrt::Windows::Foundation::IClosable Closable = Inspectable.as<winrt::Windows::Foundation::IClosable>();
            EXPECT_EQ(m_Object->References(), 2u);
            EXPECT_TRUE(Closable == Inspectable) << "two references to one object are equal";
            Closable.Close();
            EXPECT_EQ(m_Object->CloseCount(), 1);
            // Makes the next Close() fail with this code, to show that the projection turns a
            // failed HRESULT into the matching exception type.
            m_Object->FailClose(E_ILLEGAL_METHOD_CALL);
            EXPECT_THROW(Closable.Close(), winrt::hresult_illegal_method_call);
        }
        EXPECT_EQ(m_Object->References(), 1u);
        EXPECT_FALSE(Inspectable.try_as<IAgileObject>());
        // Releases the adopted reference, the last one, so the object must be destroyed at this
        // point.
        Inspectable = nullptr;
        EXPECT_TRUE(m_Destroyed);
    }
} // namespace
