// Windows.Foundation.Metadata.ApiInformation: the stand-in has the Universal API contract
// up to version 14.0 and the runtime classes it implements, with their members.
#include "graphics/capture/runtime_object.h"
#include "graphics/capture/runtime_classes.h"

#include <activation.h>
#include <windows.foundation.metadata.h>

#include <algorithm>
#include <string_view>

namespace Standin::Capture
{
    namespace
    {
        // The highest version offered of one contract. Lower versions count as present too, so one
        // row per contract is enough.
        struct ContractVersion
        {
            std::wstring_view Name;
            UINT16 Major;
            UINT16 Minor;
        };

        constexpr ContractVersion g_Contracts[] = {
            {L"Windows.Foundation.UniversalApiContract", 14, 0},
        };

        // There is no kind for writable properties. Adding one means changing the three property
        // queries as well, since they rely on a listed property being read-only.
        enum class MemberKind
        {
            Method,
            ReadOnlyProperty,
            Event,
        };

        // One row per member, and one per overload where a method has several. A type is known
        // only through its rows, so a type listed without members would be reported as absent.
        struct Member
        {
            std::wstring_view Type;
            MemberKind Kind;
            std::wstring_view Name;
            UINT32 Arity; // methods only
        };

        // The members of the runtime classes this platform implements.
        constexpr Member g_Members[] = {
            {L"Windows.Graphics.Capture.GraphicsCaptureItem", MemberKind::ReadOnlyProperty, L"DisplayName", 0},
            {L"Windows.Graphics.Capture.GraphicsCaptureItem", MemberKind::ReadOnlyProperty, L"Size", 0},
            {L"Windows.Graphics.Capture.GraphicsCaptureItem", MemberKind::Event, L"Closed", 0},
            {L"Windows.Graphics.Capture.Direct3D11CaptureFramePool", MemberKind::Method, L"CreateFreeThreaded", 4},
            {L"Windows.Graphics.Capture.Direct3D11CaptureFramePool", MemberKind::Method, L"Recreate", 4},
            {L"Windows.Graphics.Capture.Direct3D11CaptureFramePool", MemberKind::Method, L"TryGetNextFrame", 0},
            {L"Windows.Graphics.Capture.Direct3D11CaptureFramePool", MemberKind::Method, L"CreateCaptureSession", 1},
            {L"Windows.Graphics.Capture.Direct3D11CaptureFramePool", MemberKind::Method, L"Close", 0},
            {L"Windows.Graphics.Capture.Direct3D11CaptureFramePool", MemberKind::Event, L"FrameArrived", 0},
            {L"Windows.Graphics.Capture.Direct3D11CaptureFrame", MemberKind::ReadOnlyProperty, L"Surface", 0},
            {L"Windows.Graphics.Capture.Direct3D11CaptureFrame", MemberKind::ReadOnlyProperty, L"SystemRelativeTime", 0},
            {L"Windows.Graphics.Capture.Direct3D11CaptureFrame", MemberKind::ReadOnlyProperty, L"ContentSize", 0},
            {L"Windows.Graphics.Capture.Direct3D11CaptureFrame", MemberKind::Method, L"Close", 0},
            {L"Windows.Graphics.Capture.GraphicsCaptureSession", MemberKind::Method, L"StartCapture", 0},
            {L"Windows.Graphics.Capture.GraphicsCaptureSession", MemberKind::Method, L"Close", 0},
            {L"Windows.Foundation.Metadata.ApiInformation", MemberKind::Method, L"IsTypePresent", 1},
            {L"Windows.Foundation.Metadata.ApiInformation", MemberKind::Method, L"IsApiContractPresent", 2},
            {L"Windows.Foundation.Metadata.ApiInformation", MemberKind::Method, L"IsApiContractPresent", 3},
        };

        // Borrows the characters of the string without copying, so the view must not outlive Text.
        // A null HSTRING is the empty string in the Windows Runtime and gives an empty view, which
        // matches no row of either table.
        std::wstring_view View(HSTRING Text)
        {
            UINT32 Length = 0;
            const wchar_t* Characters = WindowsGetStringRawBuffer(Text, &Length);
            return {Characters, Length};
        }

        // Scans the table in order and stops at the first match, so several rows for one type or
        // overloaded method still give a single yes.
        template <typename Predicate>
        bool AnyMember(Predicate Matches)
        {
            return std::any_of(std::begin(g_Members), std::end(g_Members), Matches);
        }

        // Turns a lookup into the ABI's reply. An unknown name is a successful call that answers
        // 0, not an error; the only failure is a null Result, which is checked here so that the
        // queries need not do it themselves.
        HRESULT Answer(boolean* Result, bool Present)
        {
            if (Result == nullptr)
            {
                return E_POINTER;
            }
            *Result = Present ? 1 : 0;
            return S_OK;
        }

        // The factory object itself carries the static queries. They read only constant tables and
        // their arguments and keep no state between calls, so they need no lock. Names are
        // compared whole and with case, so a type must be given with its full namespace.
        class ApiInformationStatics final
            : public RuntimeObject<ApiInformationStatics, IActivationFactory, ABI::Windows::Foundation::Metadata::IApiInformationStatics>
        {
        public:
            static constexpr const wchar_t* RuntimeClassName = RuntimeClass_Windows_Foundation_Metadata_ApiInformation;

            HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable** instance) override
            {
                // The out pointer is cleared before failing, so a caller that ignores the result
                // does not go on with a stale pointer.
                if (instance != nullptr)
                {
                    *instance = nullptr;
                }
                return E_NOTIMPL; // a static class
            }

            HRESULT STDMETHODCALLTYPE IsTypePresent(HSTRING typeName, boolean* result) override
            {
                const std::wstring_view Type = View(typeName);
                // For example, GraphicsCaptureItem with its namespace matches at its DisplayName
                // row, while the bare class name matches nothing.
                return Answer(result, AnyMember([&](const Member& Entry) { return Entry.Type == Type; }));
            }

            HRESULT STDMETHODCALLTYPE IsMethodPresent(HSTRING typeName, HSTRING methodName, boolean* result) override
            {
                // The number of parameters plays no part here: a method is present if at least one
                // overload is listed.
                return Answer(result, Has(typeName, MemberKind::Method, methodName));
            }

            HRESULT STDMETHODCALLTYPE IsMethodPresentWithArity(HSTRING typeName, HSTRING methodName, UINT32 inputParameterCount,
                                                               boolean* result) override
            {
                const std::wstring_view Type = View(typeName);
                const std::wstring_view Name = View(methodName);
                // Each overload has its own row, so the count must match one exactly:
                // IsApiContractPresent is found with 2 or 3 parameters, but not with 1.
                return Answer(result, AnyMember([&](const Member& Entry) {
                                  return Entry.Type == Type && Entry.Kind == MemberKind::Method && Entry.Name == Name &&
                                         Entry.Arity == inputParameterCount;
                              }));
            }

            HRESULT STDMETHODCALLTYPE IsEventPresent(HSTRING typeName, HSTRING eventName, boolean* result) override
            {
                return Answer(result, Has(typeName, MemberKind::Event, eventName));
            }

            HRESULT STDMETHODCALLTYPE IsPropertyPresent(HSTRING typeName, HSTRING propertyName, boolean* result) override
            {
                // Read-only is the only kind of property in the table, so this gives the same
                // answer as the read-only query below.
                return Answer(result, Has(typeName, MemberKind::ReadOnlyProperty, propertyName));
            }

            HRESULT STDMETHODCALLTYPE IsReadOnlyPropertyPresent(HSTRING typeName, HSTRING propertyName, boolean* result) override
            {
                return Answer(result, Has(typeName, MemberKind::ReadOnlyProperty, propertyName));
            }

            // Every property listed is read-only.
            HRESULT STDMETHODCALLTYPE IsWriteablePropertyPresent(HSTRING, HSTRING, boolean* result) override
            {
                return Answer(result, false);
            }

            HRESULT STDMETHODCALLTYPE IsEnumNamedValuePresent(HSTRING enumTypeName, HSTRING valueName, boolean* result) override
            {
                // Enum values have no rows in g_Members; this one pair of names is the whole list,
                // and both names must match.
                const bool Known = View(enumTypeName) == L"Windows.Graphics.DirectX.DirectXPixelFormat" &&
                                   View(valueName) == L"B8G8R8A8UIntNormalized";
                return Answer(result, Known);
            }

            HRESULT STDMETHODCALLTYPE IsApiContractPresentByMajor(HSTRING contractName, UINT16 majorVersion, boolean* result) override
            {
                // Minor version 0 is the lowest of a major version, so this asks whether any part
                // of that major version is there: 14 is present, 15 is not.
                return IsApiContractPresentByMajorAndMinor(contractName, majorVersion, 0, result);
            }

            HRESULT STDMETHODCALLTYPE IsApiContractPresentByMajorAndMinor(HSTRING contractName, UINT16 majorVersion, UINT16 minorVersion,
                                                                          boolean* result) override
            {
                const std::wstring_view Name = View(contractName);
                const bool Present = std::any_of(std::begin(g_Contracts), std::end(g_Contracts), [&](const ContractVersion& Contract) {
                    // The minor version counts only when the major versions are equal. Against
                    // 14.0, a request for 13.5 passes because 13 is below 14, 14.0 passes on the
                    // equal major with 0 <= 0, and 14.1 and 15.0 fail.
                    return Contract.Name == Name &&
                           (majorVersion < Contract.Major || (majorVersion == Contract.Major && minorVersion <= Contract.Minor));
                });
                return Answer(result, Present);
            }

        private:
            // The shared lookup behind the method, event and property queries. Kind is part of the
            // match, so asking for the event Closed succeeds where asking for a method of that
            // name on the same type does not. Arity is left out, which is why the query with a
            // parameter count does its own comparison.
            static bool Has(HSTRING TypeName, MemberKind Kind, HSTRING MemberName)
            {
                const std::wstring_view Type = View(TypeName);
                const std::wstring_view Name = View(MemberName);
                return AnyMember([&](const Member& Entry) { return Entry.Type == Type && Entry.Kind == Kind && Entry.Name == Name; });
            }
        };
    } // namespace

    // Makes a new factory object on each call and hands it out through the interface the caller
    // asked for. If making it fails, that error is returned and Factory is not written; otherwise
    // the result is that of QueryInterface, including its refusal of an interface the object does
    // not have.
    HRESULT CreateApiInformationFactory(REFIID Iid, void** Factory)
    {
        ComRef<IActivationFactory> Made;
        const HRESULT Result = MakeRuntimeObject<ApiInformationStatics>(Made.Put());
        // QueryInterface adds the reference that the caller owns, separate from the one held in
        // Made.
        return FAILED(Result) ? Result : Made->QueryInterface(Iid, Factory);
    }
} // namespace Standin::Capture
