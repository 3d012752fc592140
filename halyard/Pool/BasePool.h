// The logic of a pool of reference-counted elements of type T (which derives from
// ElementT). Every element the pool creates stays in it, in creation order, until
// Terminate; elements are handed out oldest available first, and what to do when none is
// available is the Strategy's (DynamicStrategy creates one more).
//
// Lock order: the pool's lock before an element's. The operations marked "for strategies"
// are what a strategy builds its Get on.
#pragma once

#include "Element.h"

#include <Common/Trace.h>

#include <wil/resource.h>
#include <winrt/base.h>

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

namespace Pool
{
    template <typename TPool, typename T, typename Strategy>
    class BasePoolT
    {
    public:
        using PoolElement = typename T::PoolElement;

        // AvailableElement, empty on entry, holds an element claimed for the caller on return.
        bool Get(winrt::com_ptr<T>& AvailableElement)
        {
            ASSERT(!AvailableElement);
            AvailableElement = nullptr;
            return Strategy::Get(*this, AvailableElement);
        }

        void OnElementAvailable(IUnknown* Element)
        {
            ASSERT(Element);
            if (m_WaitCount)
                VERIFY(SetEvent(m_AvailabilityEvent.get()));
        }

        // Detaches every element and empties the pool. Elements handed out at that moment
        // stay with their users and are destroyed by their last release.
        void Terminate()
        {
            winrt::com_ptr<TPool> Self;
            Self.copy_from(static_cast<TPool*>(this));
            std::vector<winrt::com_ptr<T>> Elements;
            {
                winrt::slim_lock_guard Lock(m_Mutex);
                for (const winrt::com_ptr<T>& Element : m_ElementVector)
                    static_cast<PoolElement*>(Element.get())->Detach();
                Elements = std::exchange(m_ElementVector, {});
                m_AvailabilityEvent.reset();
            }
            // Released with the pool's lock no longer held, so that what an element's
            // destruction releases may use the pool.
            Elements.clear();
        }

        // How many elements the pool has created and holds.
        size_t GetSize()
        {
            winrt::slim_shared_lock_guard Lock(m_Mutex);
            return m_ElementVector.size();
        }

        // For strategies: claims the oldest available element.
        bool TryGetAvailable(winrt::com_ptr<T>& AvailableElement)
        {
            winrt::slim_shared_lock_guard Lock(m_Mutex);
            for (const winrt::com_ptr<T>& Element : m_ElementVector)
                if (static_cast<PoolElement*>(Element.get())->TryGetFor(AvailableElement))
                    return true;
            return false;
        }

        // For strategies: grows the pool by one element, claimed for the caller.
        void CreateAvailableElement(winrt::com_ptr<T>& AvailableElement)
        {
            winrt::slim_lock_guard Lock(m_Mutex);
            winrt::com_ptr<T> Element = winrt::make_self<T>();
            Element->SetPool(static_cast<TPool*>(this));
            m_ElementVector.push_back(Element);
            AvailableElement = std::move(Element);
            VERIFY(static_cast<PoolElement*>(AvailableElement.get())->TryGet());
        }

        // For strategies that wait for a returned element: registration as a waiting getter
        // (each gives the count it leaves), and the event that a return then signals.
        int32_t RegisterWaiter() noexcept
        {
            return ++m_WaitCount;
        }
        int32_t UnregisterWaiter() noexcept
        {
            return --m_WaitCount;
        }
        HANDLE GetAvailabilityEvent() const noexcept
        {
            return m_AvailabilityEvent.get();
        }

    protected:
        BasePoolT() = default;
        ~BasePoolT() = default;
        BasePoolT(const BasePoolT&) = delete;
        BasePoolT& operator=(const BasePoolT&) = delete;

        // Creates the availability event and Capacity elements, all available.
        void Initialize(size_t Capacity)
        {
            ASSERT(Capacity);
            winrt::slim_lock_guard Lock(m_Mutex);
            ASSERT(!m_AvailabilityEvent);
            m_AvailabilityEvent.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
            ASSERT(!!m_AvailabilityEvent);
            ASSERT(!m_WaitCount);
            ASSERT(m_ElementVector.empty());
            m_ElementVector.reserve(m_ElementVector.size() + Capacity);
            for (size_t Index = 0; Index < Capacity; ++Index)
            {
                winrt::com_ptr<T> Element = winrt::make_self<T>();
                Element->SetPool(static_cast<TPool*>(this));
                m_ElementVector.push_back(std::move(Element));
            }
        }

    private:
        winrt::slim_mutex m_Mutex;
        std::vector<winrt::com_ptr<T>> m_ElementVector;
        wil::unique_handle m_AvailabilityEvent;
        std::atomic<int32_t> m_WaitCount{0};
    };
} // namespace Pool
