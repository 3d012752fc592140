/*
 * Reads window properties and turns them into item lists, titles and process ids. ReadProperty
 * does the fetching and copies Xlib's data into a PropertyData, so that its callers have nothing
 * to free; ReadItems takes the 32-bit items from it, and ReadTitle passes the 8-bit bytes to
 * DecodeText, which chooses a decoder by the property's type. ReadProcessId prefers the server's
 * own knowledge of the client and falls back to a property. HasProperty makes its own request, as
 * it needs no data.
 */
#include "desktop/x11/properties.h"

#include "kernel/text/utf8.h"

#include <X11/Xatom.h>
#include <X11/extensions/XRes.h>

namespace Standin::Desktop::X11
{
    namespace
    {
        // Enough for any title and any window list (in 32-bit units).
        constexpr long MaxPropertyLength = 1 << 20;

        struct PropertyData
        {
            Atom Type = 0;
            int Format = 0;
            std::vector<unsigned char> Bytes; // format 8
            std::vector<unsigned long> Items; // format 32, as Xlib gives them (one long each)
        };

        // Empty when the request fails, the property is missing or its type is not the one asked
        // for. A format other than 8 or 32 still gives a result, but with both lists empty, so
        // callers check Format before they use one.
        std::optional<PropertyData> ReadProperty(XDisplay* Display, XWindow Window, Atom Property, Atom Type)
        {
            Atom ActualType = 0;
            int ActualFormat = 0;
            unsigned long Count = 0;
            unsigned long Remaining = 0;
            unsigned char* Data = nullptr;
            if (XGetWindowProperty(Display, Window, Property, 0, MaxPropertyLength, False, Type, &ActualType, &ActualFormat,
                                   &Count, &Remaining, &Data) != XSuccess)
            {
                return std::nullopt;
            }
            std::optional<PropertyData> Read;
            // A missing property is reported as type 0 with a successful status. On a type
            // mismatch the server sends the actual type but no data, so that counts as not found
            // as well.
            if (ActualType != 0 && (Type == AnyPropertyType || ActualType == Type))
            {
                Read.emplace();
                Read->Type = ActualType;
                Read->Format = ActualFormat;
                if (ActualFormat == 8)
                {
                    Read->Bytes.assign(Data, Data + Count);
                }
                else if (ActualFormat == 32)
                {
                    // Where long has 64 bits, each item takes eight bytes in Data, although the
                    // format says 32. Reading it as 32-bit integers would misplace the items.
                    const unsigned long* Items = reinterpret_cast<const unsigned long*>(Data);
                    Read->Items.assign(Items, Items + Count);
                }
            }
            if (Data != nullptr)
            {
                // Xlib can allocate Data even for an empty value or another type, so it is freed
                // whether or not anything was copied.
                XFree(Data);
            }
            return Read;
        }

        std::wstring DecodeText(XDisplay* Display, const PropertyData& Text, const Atoms& Names)
        {
            const std::string Bytes(Text.Bytes.begin(), Text.Bytes.end());
            if (Text.Type == Names.Utf8String)
            {
                return Utf8::ToWide(Bytes);
            }
            if (Text.Type == XA_STRING)
            {
                return WidenLatin1(Bytes);
            }
            // COMPOUND_TEXT and the like: Xlib knows them.
            XTextProperty Property = {};
            // Xlib's struct has a non-const pointer, hence the cast. The bytes stay owned by Text,
            // which outlives the call.
            Property.value = const_cast<unsigned char*>(Text.Bytes.data());
            Property.encoding = Text.Type;
            Property.format = 8;
            Property.nitems = Text.Bytes.size();
            char** List = nullptr;
            int Count = 0;
            std::wstring Decoded;
            // A positive result is the number of characters that could not be converted, and the
            // list is still usable then; negative results are errors. Those fall through to
            // Latin-1, so a title is not lost.
            if (Xutf8TextPropertyToTextList(Display, &Property, &List, &Count) >= XSuccess && List != nullptr)
            {
                for (int Index = 0; Index < Count; ++Index)
                {
                    // A text property may hold several strings, and they are joined without a
                    // separator.
                    Decoded += Utf8::ToWide(List[Index]);
                }
                XFreeStringList(List);
                return Decoded;
            }
            return WidenLatin1(Bytes);
        }
    } // namespace

    std::wstring WidenLatin1(const std::string& Text)
    {
        std::wstring Wide;
        Wide.reserve(Text.size());
        for (const char Character : Text)
        {
            // Latin-1 codes equal the Unicode ones. The step through unsigned char matters where
            // char is signed: 0xE9 would otherwise be sign-extended to a negative value instead of
            // staying 0xE9.
            Wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(Character)));
        }
        return Wide;
    }

    // No value means missing, of another type or not in format 32. A property that exists with no
    // items gives an empty list instead, so callers must check for that before taking the first
    // item.
    std::optional<std::vector<unsigned long>> ReadItems(XDisplay* Display, XWindow Window, Atom Property, Atom Type)
    {
        std::optional<PropertyData> Read = ReadProperty(Display, Window, Property, Type);
        if (!Read || Read->Format != 32)
        {
            return std::nullopt;
        }
        return std::move(Read->Items);
    }

    bool HasProperty(XDisplay* Display, XWindow Window, Atom Property)
    {
        Atom ActualType = 0;
        int ActualFormat = 0;
        unsigned long Count = 0;
        unsigned long Remaining = 0;
        unsigned char* Data = nullptr;
        // Asks for no data: the reply still tells the type, which is None when there is none.
        if (XGetWindowProperty(Display, Window, Property, 0, 0, False, AnyPropertyType, &ActualType, &ActualFormat, &Count,
                               &Remaining, &Data) != XSuccess)
        {
            return false;
        }
        if (Data != nullptr)
        {
            XFree(Data);
        }
        return ActualType != 0;
    }

    std::wstring ReadTitle(XDisplay* Display, const Atoms& Names, XWindow Window)
    {
        // The UTF-8 name comes first. If it exists it decides the title even when it is empty;
        // XA_WM_NAME is read only when it is absent or not in format 8. That one is asked for with
        // any type, since its encoding varies and DecodeText sorts it out.
        if (std::optional<PropertyData> Name = ReadProperty(Display, Window, Names.NetWmName, Names.Utf8String);
            Name && Name->Format == 8)
        {
            return DecodeText(Display, *Name, Names);
        }
        if (std::optional<PropertyData> Name = ReadProperty(Display, Window, XA_WM_NAME, AnyPropertyType); Name && Name->Format == 8)
        {
            return DecodeText(Display, *Name, Names);
        }
        return {};
    }

    DWORD ReadProcessId(XDisplay* Display, const Atoms& Names, XWindow Window, bool WithResourceExtension)
    {
        if (WithResourceExtension)
        {
            // The query takes a window's id to stand for the client that created it, so any window
            // of that client will do.
            XResClientIdSpec Query = {Window, XRES_CLIENT_ID_PID_MASK};
            long Count = 0;
            XResClientIdValue* Values = nullptr;
            DWORD ProcessId = 0;
            if (XResQueryClientIds(Display, 1, &Query, &Count, &Values) == XSuccess)
            {
                for (long Index = 0; Index < Count && ProcessId == 0; ++Index)
                {
                    const pid_t Pid = XResGetClientPid(&Values[Index]);
                    // XResGetClientPid gives -1 for an entry that holds no process id. Such an
                    // entry leaves ProcessId at 0, and the loop goes on to the next.
                    ProcessId = Pid > 0 ? static_cast<DWORD>(Pid) : 0;
                }
                XResClientIdsDestroy(Count, Values);
            }
            if (ProcessId != 0)
            {
                return ProcessId;
            }
        }
        // A client on another machine, or a server without the extension: what the window says.
        std::optional<std::vector<unsigned long>> Pid = ReadItems(Display, Window, Names.NetWmPid, XA_CARDINAL);
        // 0 means that the process is unknown, whether the property is missing, empty or itself 0.
        return Pid && !Pid->empty() ? static_cast<DWORD>(Pid->front()) : 0;
    }
} // namespace Standin::Desktop::X11
