// ABI of Windows.Foundation.Metadata.ApiInformation: which types, members and API
// contracts the system has.
#pragma once

#include <inspectable.h>
#include <rpcndr.h>

#define RuntimeClass_Windows_Foundation_Metadata_ApiInformation L"Windows.Foundation.Metadata.ApiInformation"

namespace ABI::Windows::Foundation::Metadata
{
    struct IApiInformationStatics : public ::IInspectable
    {
        virtual HRESULT STDMETHODCALLTYPE IsTypePresent(HSTRING typeName, boolean* result) = 0;
        virtual HRESULT STDMETHODCALLTYPE IsMethodPresent(HSTRING typeName, HSTRING methodName, boolean* result) = 0;
        virtual HRESULT STDMETHODCALLTYPE IsMethodPresentWithArity(HSTRING typeName, HSTRING methodName, UINT32 inputParameterCount,
                                                                   boolean* result) = 0;
        virtual HRESULT STDMETHODCALLTYPE IsEventPresent(HSTRING typeName, HSTRING eventName, boolean* result) = 0;
        virtual HRESULT STDMETHODCALLTYPE IsPropertyPresent(HSTRING typeName, HSTRING propertyName, boolean* result) = 0;
        virtual HRESULT STDMETHODCALLTYPE IsReadOnlyPropertyPresent(HSTRING typeName, HSTRING propertyName, boolean* result) = 0;
        virtual HRESULT STDMETHODCALLTYPE IsWriteablePropertyPresent(HSTRING typeName, HSTRING propertyName, boolean* result) = 0;
        virtual HRESULT STDMETHODCALLTYPE IsEnumNamedValuePresent(HSTRING enumTypeName, HSTRING valueName, boolean* result) = 0;
        virtual HRESULT STDMETHODCALLTYPE IsApiContractPresentByMajor(HSTRING contractName, UINT16 majorVersion, boolean* result) = 0;
        virtual HRESULT STDMETHODCALLTYPE IsApiContractPresentByMajorAndMinor(HSTRING contractName, UINT16 majorVersion,
                                                                              UINT16 minorVersion, boolean* result) = 0;
    };
} // namespace ABI::Windows::Foundation::Metadata
