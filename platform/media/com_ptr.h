// An owning reference to a COM interface for the stand-in's own media objects.
#pragma once

#include <unknwn.h>

#include <cstddef>
#include <utility>

namespace Standin::Media
{
    template <typename T>
    class ComPtr
    {
    public:
        ComPtr() = default;
        ComPtr(std::nullptr_t) {}
        // Takes a new reference, as a copy does.
        ComPtr(T* Pointer) : m_Pointer(Pointer)
        {
            if (m_Pointer)
                m_Pointer->AddRef();
        }
        ComPtr(const ComPtr& Other) : ComPtr(Other.m_Pointer) {}
        ComPtr(ComPtr&& Other) noexcept : m_Pointer(std::exchange(Other.m_Pointer, nullptr)) {}
        ~ComPtr() { reset(); }

        ComPtr& operator=(const ComPtr& Other)
        {
            ComPtr(Other).swap(*this);
            return *this;
        }
        ComPtr& operator=(ComPtr&& Other) noexcept
        {
            ComPtr(std::move(Other)).swap(*this);
            return *this;
        }
        ComPtr& operator=(std::nullptr_t)
        {
            reset();
            return *this;
        }

        // Takes over a reference the caller already owns.
        static ComPtr Attach(T* Pointer)
        {
            ComPtr Result;
            Result.m_Pointer = Pointer;
            return Result;
        }

        T* get() const { return m_Pointer; }
        T* operator->() const { return m_Pointer; }
        T& operator*() const { return *m_Pointer; }
        explicit operator bool() const { return m_Pointer != nullptr; }

        // Releases what is held and hands out the slot for an out-parameter.
        T** put()
        {
            reset();
            return &m_Pointer;
        }
        void** put_void() { return reinterpret_cast<void**>(put()); }

        T* detach() { return std::exchange(m_Pointer, nullptr); }
        void reset()
        {
            if (T* Pointer = std::exchange(m_Pointer, nullptr))
                Pointer->Release();
        }
        void swap(ComPtr& Other) noexcept { std::swap(m_Pointer, Other.m_Pointer); }

        // Gives the caller a new reference, or null.
        void copy_to(T** Out) const
        {
            *Out = m_Pointer;
            if (m_Pointer)
                m_Pointer->AddRef();
        }

        template <typename Q>
        ComPtr<Q> try_query() const
        {
            ComPtr<Q> Result;
            if (m_Pointer)
                m_Pointer->QueryInterface(__uuidof(Q), Result.put_void());
            return Result;
        }

        friend bool operator==(const ComPtr& A, const ComPtr& B) { return A.m_Pointer == B.m_Pointer; }

    private:
        T* m_Pointer = nullptr;
    };
} // namespace Standin::Media
