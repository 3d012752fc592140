// The pooled part of an element type T: T derives from ElementT<T, Base>, where Base is the
// reference-counted class T would otherwise derive from (a winrt::implements class), and
// provides Reset(), which drops what the element holds for one use.
//
// When the last reference besides the pool's goes, the element returns itself to its pool:
// Reset(), then available again. That happens inside Release, with the releasing caller's
// reference still held, so the element stays alive through its return even while the pool
// lets go of it (Terminate).
#pragma once

#include "IPool.h"

#include <Common/Trace.h>

#include <winrt/base.h>

#include <mutex>

namespace Pool
{
    template <typename TPool, typename T, typename Strategy>
    class BasePoolT;

    template <typename T, typename Base>
    class ElementT : public Base
    {
    public:
        using PoolElement = ElementT;
        using Base::Base;

        // Claims the element if it is not handed out.
        bool TryGet()
        {
            winrt::slim_lock_guard Lock(m_Mutex);
            if (m_Busy)
                return false;
            m_Busy = 1;
            return true;
        }

        // Attaches a freshly created element to its pool, available.
        void SetPool(IPool* Pool)
        {
            ASSERT(Pool);
            winrt::slim_lock_guard Lock(m_Mutex);
            ASSERT(!m_Pool);
            m_Pool.copy_from(Pool);
            m_Busy = 0;
        }

        ULONG STDMETHODCALLTYPE Release() noexcept override
        {
            for (;;)
            {
                winrt::com_ptr<IPool> Pool;
                {
                    std::unique_lock Lock(m_Mutex);
                    // Under the lock, two references mean the pool's and this caller's alone:
                    // claims take this lock, and nobody else holds one to copy. An element so
                    // held and still handed out has just been given back.
                    if (this->reference_count() != 2 || !m_Pool || !m_Busy)
                    {
                        const uint32_t Remaining = this->subtract_reference();
                        Lock.unlock();
                        if (Remaining == 0)
                            delete this;
                        return Remaining;
                    }
                    Pool = m_Pool;
                }
                static_cast<T*>(this)->Reset();
                {
                    winrt::slim_lock_guard Lock(m_Mutex);
                    m_Busy = 0;
                }
                Pool->OnElementAvailable(this->get_unknown());
                // Available again; this caller's reference is dropped on the next round,
                // unless a getter has claimed and released the element meanwhile.
            }
        }

    protected:
        ElementT() = default;
        ~ElementT() override = default;

    private:
        template <typename, typename, typename>
        friend class BasePoolT;

        // Claims the element and takes the claimer's reference in one step, so that no
        // return can take the new claim for a finished use.
        bool TryGetFor(winrt::com_ptr<T>& Claimer)
        {
            winrt::slim_lock_guard Lock(m_Mutex);
            if (m_Busy)
                return false;
            m_Busy = 1;
            Claimer.copy_from(static_cast<T*>(this));
            return true;
        }

        // Detaches the element: its last release destroys it instead of returning it.
        void Detach()
        {
            winrt::com_ptr<IPool> Pool;
            winrt::slim_lock_guard Lock(m_Mutex);
            Pool = std::move(m_Pool);
        }

        winrt::slim_mutex m_Mutex;
        winrt::com_ptr<IPool> m_Pool;
        uint32_t m_Busy = 0;
    };
} // namespace Pool
