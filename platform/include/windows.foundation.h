// ABI interfaces of Windows.Foundation used across the Windows Runtime boundary.
#pragma once

#include <eventtoken.h>
#include <inspectable.h>

namespace ABI::Windows::Foundation
{
    // Bound to IID_IClosable by the platform's interface identifier table.
    struct IClosable : public ::IInspectable
    {
        virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    };

    // A duration in 100-nanosecond units.
    struct TimeSpan
    {
        INT64 Duration;
    };

    namespace Internal
    {
        // A runtime class in a delegate's type: its logical name and the interface that
        // stands for it on the ABI.
        template <typename Logical, typename Abi>
        struct AggregateType
        {
        };

        template <typename T>
        struct GetAbiType
        {
            using type = T;
        };
        template <typename Logical, typename Abi>
        struct GetAbiType<AggregateType<Logical, Abi>>
        {
            using type = Abi;
        };
    } // namespace Internal

    // The delegate of an event: the object that raised it and the event's arguments.
    template <typename TSender, typename TResult>
    struct ITypedEventHandler : public ::IUnknown
    {
        virtual HRESULT STDMETHODCALLTYPE Invoke(typename Internal::GetAbiType<TSender>::type sender,
                                                 typename Internal::GetAbiType<TResult>::type args) = 0;
    };
} // namespace ABI::Windows::Foundation
