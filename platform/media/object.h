// Reference counting and QueryInterface for the stand-in's media objects. A class lists the
// interfaces it answers, most derived first; IUnknown comes from the first of them.
#pragma once

#include <unknwn.h>

#include <atomic>
#include <tuple>
#include <new>
#include <utility>

namespace Standin::Media
{
    template <typename... Interfaces, typename Object>
    void* QueryFor(Object* Self, REFIID Iid)
    {
        using First = std::tuple_element_t<0, std::tuple<Interfaces...>>;
        if (Iid == __uuidof(IUnknown))
            return static_cast<IUnknown*>(static_cast<First*>(Self));
        void* Result = nullptr;
        ((Result == nullptr && Iid == __uuidof(Interfaces) ? (Result = static_cast<Interfaces*>(Self), 0) : 0), ...);
        return Result;
    }

    // Derived provides void* FindInterface(REFIID), usually one QueryFor call.
    template <typename Derived, typename... Bases>
    class ObjectT : public Bases...
    {
    public:
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override
        {
            if (!ppvObject)
                return E_POINTER;
            *ppvObject = static_cast<Derived*>(this)->FindInterface(riid);
            if (!*ppvObject)
                return E_NOINTERFACE;
            AddRef();
            return S_OK;
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return m_References.fetch_add(1, std::memory_order_relaxed) + 1; }
        ULONG STDMETHODCALLTYPE Release() override
        {
            const ULONG Remaining = m_References.fetch_sub(1, std::memory_order_acq_rel) - 1;
            if (Remaining == 0)
                delete static_cast<Derived*>(this);
            return Remaining;
        }

    protected:
        ObjectT() = default;
        virtual ~ObjectT() = default;

    private:
        std::atomic<ULONG> m_References{1};
    };

    // Creates an object with its one reference and hands that to the out-parameter as Q.
    template <typename T, typename Q, typename... Arguments>
    HRESULT CreateObject(Q** Out, Arguments&&... Values)
    {
        if (!Out)
            return E_POINTER;
        *Out = nullptr;
        T* Object = new (std::nothrow) T(std::forward<Arguments>(Values)...);
        if (!Object)
            return E_OUTOFMEMORY;
        *Out = static_cast<Q*>(Object);
        return S_OK;
    }
} // namespace Standin::Media
