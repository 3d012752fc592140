// The object pool: a reference-counted pool of elements of type T with a Strategy.
//
//     class Sample final : public Pool::ElementT<Sample, SampleBase> { public: void Reset(); ... };
//     auto SamplePool = winrt::make_self<Pool::PoolT<Sample, Pool::Strategy::DynamicStrategy>>(32);
//     winrt::com_ptr<Sample> Element;
//     SamplePool->Get(Element);   // the element returns to the pool when Element lets go
//     SamplePool->Terminate();    // elements and pool hold each other until then
#pragma once

#include "BasePool.h"
#include "DynamicStrategy.h"
#include "Element.h"
#include "IPool.h"

#include <winrt/base.h>

namespace Pool
{
    template <typename T, typename Strategy>
    class PoolT : public winrt::implements<PoolT<T, Strategy>, IPool>, public BasePoolT<PoolT<T, Strategy>, T, Strategy>
    {
    public:
        explicit PoolT(size_t Capacity)
        {
            this->Initialize(Capacity);
        }

        void STDMETHODCALLTYPE OnElementAvailable(IUnknown* Element) override
        {
            BasePoolT<PoolT<T, Strategy>, T, Strategy>::OnElementAvailable(Element);
        }
    };
} // namespace Pool
