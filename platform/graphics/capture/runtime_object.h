// The COM side of the capture runtime classes: reference counting that a weak owner can
// try to renew, QueryInterface over the interfaces an object lists, and IInspectable.
#pragma once

#include <combaseapi.h>
#include <inspectable.h>
#include <winstring.h>

#include <com/com_ref.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

namespace Standin::Capture
{
    template <typename Interface>
    concept HasInterfaceId = requires { StandinUuidOf<Interface>::Value; };

    // Derived names its runtime class in a static RuntimeClassName. The first interface
    // listed stands for IUnknown and IInspectable.
    template <typename Derived, typename First, typename... Others>
    class RuntimeObject : public First, public Others...
    {
    public:
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override
        {
            if (ppvObject == nullptr)
            {
                return E_POINTER;
            }
            *ppvObject = nullptr;
            if (riid == IID_IUnknown || riid == IID_IInspectable || riid == IID_IAgileObject)
            {
                // Every capture object is free-threaded, hence agile.
                *ppvObject = static_cast<First*>(this);
            }
            else
            {
                (Match<First>(riid, ppvObject) || ... || Match<Others>(riid, ppvObject));
            }
            if (*ppvObject == nullptr)
            {
                return E_NOINTERFACE;
            }
            AddRef();
            return S_OK;
        }

        ULONG STDMETHODCALLTYPE AddRef() override { return m_References.fetch_add(1, std::memory_order_relaxed) + 1; }

        ULONG STDMETHODCALLTYPE Release() override
        {
            const ULONG Remaining = m_References.fetch_sub(1, std::memory_order_acq_rel) - 1;
            if (Remaining == 0)
            {
                delete static_cast<Derived*>(this);
            }
            return Remaining;
        }

        // A new reference unless the last one has gone (the object is being destroyed).
        bool TryAddRef()
        {
            ULONG Count = m_References.load(std::memory_order_relaxed);
            while (Count != 0)
            {
                if (m_References.compare_exchange_weak(Count, Count + 1, std::memory_order_acq_rel))
                {
                    return true;
                }
            }
            return false;
        }

        // IInspectable, for the interfaces that derive from it.
        HRESULT STDMETHODCALLTYPE GetIids(ULONG* iidCount, IID** iids)
        {
            if (iidCount == nullptr || iids == nullptr)
            {
                return E_POINTER;
            }
            constexpr ULONG Count = (0 + ... + (HasInterfaceId<Others> ? 1 : 0)) + (HasInterfaceId<First> ? 1 : 0);
            *iids = static_cast<IID*>(CoTaskMemAlloc(sizeof(IID) * (Count == 0 ? 1 : Count)));
            if (*iids == nullptr)
            {
                return E_OUTOFMEMORY;
            }
            ULONG Index = 0;
            (AppendId<First>(*iids, Index), ..., AppendId<Others>(*iids, Index));
            *iidCount = Count;
            return S_OK;
        }

        HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING* className)
        {
            if (className == nullptr)
            {
                return E_POINTER;
            }
            return WindowsCreateString(Derived::RuntimeClassName, static_cast<UINT32>(std::wcslen(Derived::RuntimeClassName)), className);
        }

        HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel* trustLevel)
        {
            if (trustLevel == nullptr)
            {
                return E_POINTER;
            }
            *trustLevel = BaseTrust;
            return S_OK;
        }

    protected:
        RuntimeObject() = default;
        virtual ~RuntimeObject() = default;

    private:
        template <typename Interface>
        bool Match(REFIID riid, void** ppvObject)
        {
            if constexpr (HasInterfaceId<Interface>)
            {
                if (riid == StandinUuidOf<Interface>::Value)
                {
                    *ppvObject = static_cast<Interface*>(this);
                    return true;
                }
            }
            return false;
        }

        template <typename Interface>
        static void AppendId(IID* Ids, ULONG& Index)
        {
            if constexpr (HasInterfaceId<Interface>)
            {
                Ids[Index++] = StandinUuidOf<Interface>::Value;
            }
        }

        std::atomic<ULONG> m_References{1};
    };

    // Lets a thread that does not own an object reach it while it lives: the object clears
    // the link in its destructor, and Reference only succeeds while a reference remains.
    template <typename Object>
    class WeakLink
    {
    public:
        explicit WeakLink(Object* Target) : m_Target(Target) {}

        ComRef<Object> Reference()
        {
            std::lock_guard Lock(m_Lock);
            if (m_Target == nullptr || !m_Target->TryAddRef())
            {
                return {};
            }
            return ComRef<Object>::Attach(m_Target);
        }

        void Set(Object* Target)
        {
            std::lock_guard Lock(m_Lock);
            m_Target = Target;
        }

        void Clear() { Set(nullptr); }

    private:
        std::mutex m_Lock;
        Object* m_Target;
    };

    // Makes a runtime object and hands out one interface of it.
    template <typename Object, typename Interface, typename... Arguments>
    HRESULT MakeRuntimeObject(Interface** Result, Arguments&&... Values)
    {
        *Result = new (std::nothrow) Object(std::forward<Arguments>(Values)...);
        return *Result == nullptr ? E_OUTOFMEMORY : S_OK;
    }
} // namespace Standin::Capture
