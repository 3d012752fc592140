// The pool strategy that never waits: a Get that finds no element available grows the pool
// by one, without an upper bound.
#pragma once

#include <winrt/base.h>

namespace Pool::Strategy
{
    struct DynamicStrategy
    {
        template <typename TPool, typename T>
        static bool Get(TPool& Pool, winrt::com_ptr<T>& AvailableElement)
        {
            if (Pool.TryGetAvailable(AvailableElement))
                return true;
            // The first getter to register looks once more, for an element that came back
            // meanwhile.
            const bool Found = Pool.RegisterWaiter() == 1 && Pool.TryGetAvailable(AvailableElement);
            Pool.UnregisterWaiter();
            if (Found)
                return true;
            Pool.CreateAvailableElement(AvailableElement);
            return true;
        }
    };
} // namespace Pool::Strategy
