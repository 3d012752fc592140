// Windows.Foundation.Metadata.ApiInformation: whether the system has a type, a member or
// an API contract.
#pragma once

#include <winrt/Windows.Foundation.h>

#include <windows.foundation.metadata.h>

namespace winrt::Windows::Foundation::Metadata
{
    struct ApiInformation;
} // namespace winrt::Windows::Foundation::Metadata

namespace winrt::impl
{
    // Taken from the ABI header's constant instead of typed by hand, so the name stays the one the
    // SDK declares for the class.
    template <>
    inline constexpr wchar_t const* name_v<Windows::Foundation::Metadata::ApiInformation> = RuntimeClass_Windows_Foundation_Metadata_ApiInformation;
} // namespace winrt::impl

namespace winrt::Windows::Foundation::Metadata
{
    // Every query here works the same way: it gets the statics interface, passes the names as
    // HSTRINGs and lets the ABI call fill an out-value. A failed HRESULT throws, so a false result
    // is the system's own answer and not a swallowed error.
    struct ApiInformation
    {
        // All members are static, so there is no object to hold and none can be made.
        ApiInformation() = delete;

        static bool IsTypePresent(param::hstring const& typeName)
        {
            // The ABI writes its own boolean type, not a C++ bool, so the result is received in
            // that type and then compared with zero.
            boolean value{};
            check_hresult(statics()->IsTypePresent(name(typeName), &value));
            return value != 0;
        }

        static bool IsMethodPresent(param::hstring const& typeName, param::hstring const& methodName)
        {
            boolean value{};
            check_hresult(statics()->IsMethodPresent(name(typeName), name(methodName), &value));
            return value != 0;
        }

        // The ABI has no overloading, so the form with a parameter count maps to a method of
        // another name, IsMethodPresentWithArity.
        static bool IsMethodPresent(param::hstring const& typeName, param::hstring const& methodName, uint32_t inputParameterCount)
        {
            boolean value{};
            check_hresult(statics()->IsMethodPresentWithArity(name(typeName), name(methodName), inputParameterCount, &value));
            return value != 0;
        }

        static bool IsEventPresent(param::hstring const& typeName, param::hstring const& eventName)
        {
            boolean value{};
            check_hresult(statics()->IsEventPresent(name(typeName), name(eventName), &value));
            return value != 0;
        }

        static bool IsPropertyPresent(param::hstring const& typeName, param::hstring const& propertyName)
        {
            boolean value{};
            check_hresult(statics()->IsPropertyPresent(name(typeName), name(propertyName), &value));
            return value != 0;
        }

        static bool IsApiContractPresent(param::hstring const& contractName, uint16_t majorVersion)
        {
            boolean value{};
            check_hresult(statics()->IsApiContractPresentByMajor(name(contractName), majorVersion, &value));
            return value != 0;
        }

        // As with the arity query, each version form has its own ABI method: (name, 8) goes to
        // IsApiContractPresentByMajor and (name, 8, 0) to IsApiContractPresentByMajorAndMinor.
        static bool IsApiContractPresent(param::hstring const& contractName, uint16_t majorVersion, uint16_t minorVersion)
        {
            boolean value{};
            check_hresult(statics()->IsApiContractPresentByMajorAndMinor(name(contractName), majorVersion, minorVersion, &value));
            return value != 0;
        }

    private:
        // The com_ptr returned is a temporary that lives to the end of the calling expression, so
        // the interface stays referenced during the ABI call.
        static com_ptr<ABI::Windows::Foundation::Metadata::IApiInformationStatics> statics()
        {
            return get_activation_factory<ApiInformation, ABI::Windows::Foundation::Metadata::IApiInformationStatics>();
        }
        // Only lends the handle. The parameter it comes from belongs to the public method's caller
        // and outlives the ABI call.
        static HSTRING name(param::hstring const& value) { return static_cast<HSTRING>(get_abi(value)); }
    };
} // namespace winrt::Windows::Foundation::Metadata
