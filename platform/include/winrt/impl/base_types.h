// The projection's value types (hresult, guid), its ABI tags and type traits.
#pragma once

#include <guiddef.h>
#include <unknwn.h>
#include <winerror.h>

#include <cstdint>
#include <string_view>
#include <type_traits>

namespace winrt
{
    struct hresult
    {
        int32_t value{};

        constexpr hresult() noexcept = default;
        constexpr hresult(int32_t const value) noexcept : value(value)
        {
        }
        constexpr operator int32_t() const noexcept
        {
            return value;
        }
    };

    struct guid
    {
        uint32_t Data1;
        uint16_t Data2;
        uint16_t Data3;
        uint8_t Data4[8];

        guid() noexcept = default;
        constexpr guid(uint32_t const data1, uint16_t const data2, uint16_t const data3, uint8_t const (&data4)[8]) noexcept
            : Data1(data1), Data2(data2), Data3(data3), Data4{data4[0], data4[1], data4[2], data4[3], data4[4], data4[5], data4[6], data4[7]}
        {
        }
        constexpr guid(GUID const& value) noexcept : guid(value.Data1, value.Data2, value.Data3, value.Data4)
        {
        }
        operator GUID const&() const noexcept
        {
            return reinterpret_cast<GUID const&>(*this);
        }

        friend bool operator==(guid const& left, guid const& right) noexcept
        {
            return IsEqualGUID(left, right);
        }
    };
    static_assert(sizeof(guid) == sizeof(GUID));

    // Marks a constructor that takes over a reference the caller already owns.
    struct take_ownership_from_abi_t
    {
    };
    inline constexpr take_ownership_from_abi_t take_ownership_from_abi{};
} // namespace winrt

namespace winrt::impl
{
    // The ABI interface behind a type: an ABI interface is its own; a projected type
    // names its default interface by specialising abi.
    template <typename T>
    struct abi
    {
        using type = T;
    };
    template <typename T>
    using abi_t = typename abi<T>::type;

    // A runtime class names itself by specialising name_v:
    //     template <> inline constexpr wchar_t const* name_v<GraphicsCaptureItem> = L"Windows.Graphics.Capture.GraphicsCaptureItem";
    template <typename T>
    inline constexpr wchar_t const* name_v = nullptr;

    template <typename T>
    inline constexpr bool is_abi_interface_v = std::is_base_of_v<::IUnknown, T>;
} // namespace winrt::impl

namespace winrt
{
    template <typename T>
    guid const& guid_of() noexcept
    {
        return reinterpret_cast<guid const&>(__uuidof(impl::abi_t<T>));
    }

    template <typename T>
    constexpr std::wstring_view name_of() noexcept
    {
        static_assert(impl::name_v<T> != nullptr, "the type names no runtime class");
        return impl::name_v<T>;
    }
} // namespace winrt
