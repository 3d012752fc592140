// Reference counting for the stand-in's own COM objects: an owning interface pointer and
// the atomic count behind AddRef and Release.
#pragma once

#include <unknwn.h>

#include <atomic>
#include <utility>

namespace Standin
{
    // Owns one reference to an interface; releases it when it goes.
    template <typename T>
    class ComRef
    {
    public:
        ComRef() = default;
        ComRef(T* Pointer) : m_Pointer(Pointer)
        {
            if (m_Pointer)
                m_Pointer->AddRef();
        }
        ComRef(const ComRef& Other) : ComRef(Other.m_Pointer) {}
        ComRef(ComRef&& Other) noexcept : m_Pointer(std::exchange(Other.m_Pointer, nullptr)) {}
        ~ComRef() { Reset(); }

        ComRef& operator=(ComRef Other) noexcept
        {
            std::swap(m_Pointer, Other.m_Pointer);
            return *this;
        }

        // Takes over a reference the caller already owns.
        static ComRef Attach(T* Pointer)
        {
            ComRef Result;
            Result.m_Pointer = Pointer;
            return Result;
        }
        T* Detach() { return std::exchange(m_Pointer, nullptr); }

        void Reset()
        {
            if (T* Pointer = std::exchange(m_Pointer, nullptr))
                Pointer->Release();
        }
        // Releases what is held and hands out the slot for an out-parameter.
        T** Put()
        {
            Reset();
            return &m_Pointer;
        }
        void** PutVoid() { return reinterpret_cast<void**>(Put()); }

        T* Get() const { return m_Pointer; }
        T* operator->() const { return m_Pointer; }
        explicit operator bool() const { return m_Pointer != nullptr; }

        // Gives the caller a new reference, or null.
        void CopyTo(T** Out) const
        {
            *Out = m_Pointer;
            if (m_Pointer)
                m_Pointer->AddRef();
        }

        // Another interface of the same object, or null if it has none.
        template <typename Q>
        ComRef<Q> TryQuery() const
        {
            ComRef<Q> Result;
            if (m_Pointer)
                m_Pointer->QueryInterface(__uuidof(Q), Result.PutVoid());
            return Result;
        }

        friend bool operator==(const ComRef& A, const ComRef& B) { return A.m_Pointer == B.m_Pointer; }

    private:
        T* m_Pointer = nullptr;
    };

    class RefCount
    {
    public:
        ULONG Increment() { return m_Value.fetch_add(1, std::memory_order_relaxed) + 1; }
        // The last release sees every write made through other references.
        ULONG Decrement() { return m_Value.fetch_sub(1, std::memory_order_acq_rel) - 1; }

    private:
        std::atomic<ULONG> m_Value{1};
    };

    // Hands out an interface of an object with a new reference, for QueryInterface.
    template <typename Interface>
    HRESULT ReturnInterface(Interface* Pointer, void** ppv)
    {
        Pointer->AddRef();
        *ppv = Pointer;
        return S_OK;
    }
} // namespace Standin
