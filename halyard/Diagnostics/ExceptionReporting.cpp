#include "ExceptionReporting.h"

#include <Common/Trace.h>

#include <dbghelp.h>
#include <shlwapi.h>

#include <cstdarg>
#include <cstring>
#include <iterator>
#include <optional>
#include <vector>

std::wstring FormatDebuggerText(const wchar_t* Format, ...)
{
    wchar_t Text[DebuggerTextBufferSize];
    Text[0] = L'\0';
    va_list Arguments;
    va_start(Arguments, Format);
    _vsnwprintf_s(Text, std::size(Text), _TRUNCATE, Format, Arguments);
    va_end(Arguments);
    return Text;
}

namespace
{
    constexpr size_t MaximalObjectRead = 8192;

    // A recognised thrown type: its item text, and where its failure code sits.
    struct KnownType
    {
        const char* DecoratedName;
        const wchar_t* Item;
        size_t MinimalSize;
        bool ExactSize;
        size_t ValueOffset;
    };

    constexpr KnownType KnownTypes[] = {
        {".J", L"HRESULT", 4, true, 0},
        {".?AV_com_error@@", L"_com_error", 12, false, 8},
        {".?AVCAtlException@ATL@@", L"ATL::CAtlException", 4, false, 0},
        {".?AUhresult_error@winrt@@", L"winrt::hresult_error", 24, false, 12},
        {".?AVComException@@", L"ComException", 28, false, 24},
    };
    constexpr const char* ComExceptionName = ".?AVComException@@";
    constexpr size_t ComExceptionMessageOffset = 8;

    bool Read(HANDLE Process, ULONG_PTR Address, void* Buffer, size_t Size, size_t* SizeRead = nullptr)
    {
        SIZE_T Done = 0;
        const BOOL Result = ReadProcessMemory(Process, reinterpret_cast<LPCVOID>(Address), Buffer, Size, &Done);
        if (SizeRead)
            *SizeRead = Done;
        return Result && Done > 0;
    }

    template <typename T>
    T Field(const BYTE* Bytes, size_t Offset)
    {
        T Value;
        std::memcpy(&Value, Bytes + Offset, sizeof Value);
        return Value;
    }

    std::wstring Join(const std::vector<std::wstring>& Items)
    {
        std::wstring Text;
        for (const std::wstring& Item : Items)
            Text += (Text.empty() ? L"" : L", ") + Item;
        return Text;
    }

    void ReportErrorOrigination(const ParentProcessDebug& Settings, HANDLE Process, const EXCEPTION_RECORD& Exception)
    {
        // Parameter 1 is the message length in characters, parameter 2 its address.
        if (!Settings.OutputWriter || Exception.NumberParameters < 3)
            return;
        const ULONG_PTR Length = Exception.ExceptionInformation[1];
        const ULONG_PTR Address = Exception.ExceptionInformation[2];
        // The message is UTF-16 in the debuggee.
        char16_t Message[DebuggerTextBufferSize] = {};
        const size_t Size = std::min<size_t>(Length * sizeof(char16_t), 8192);
        size_t SizeRead = 0;
        if (!Read(Process, Address, Message, Size, &SizeRead))
            return;
        const size_t Count = std::min<size_t>({Length, SizeRead / sizeof(char16_t), DebuggerTextBufferSize - 1});
        Settings.OutputWriter(Utf16ToWide(Message, Count));
    }

    struct ThrownObject
    {
        std::wstring ModulePath;
        std::string TypeName;
        size_t ObjectSize = 0;
    };

    // Parameter 1 is the thrown object, 2 its throw information, 3 the base of the module
    // that holds it; the throw information's addresses are relative to that base.
    ThrownObject ReadThrowInformation(HANDLE Process, const EXCEPTION_RECORD& Exception)
    {
        ThrownObject Object;
        const ULONG_PTR ThrowInformation = Exception.NumberParameters > 2 ? Exception.ExceptionInformation[2] : 0;
        const ULONG_PTR ModuleBase = Exception.NumberParameters > 3 ? Exception.ExceptionInformation[3] : 0;
        SymRefreshModuleList(Process);
        IMAGEHLP_MODULEW64 Module = {};
        Module.SizeOfStruct = sizeof Module;
        if (SymGetModuleInfoW64(Process, ModuleBase, &Module))
            Object.ModulePath = Module.ImageName;
        if (!ThrowInformation)
            return Object;

        BYTE Information[16];
        if (!Read(Process, ThrowInformation, Information, sizeof Information))
            return Object;
        BYTE TypeArray[8];
        if (!Read(Process, ModuleBase + Field<uint32_t>(Information, 12), TypeArray, sizeof TypeArray))
            return Object;
        BYTE CatchableType[28];
        if (!Read(Process, ModuleBase + Field<uint32_t>(TypeArray, 4), CatchableType, sizeof CatchableType))
            return Object;
        Object.ObjectSize = Field<uint32_t>(CatchableType, 20);
        BYTE TypeDescriptor[1024] = {};
        if (Read(Process, ModuleBase + Field<uint32_t>(CatchableType, 4), TypeDescriptor, sizeof TypeDescriptor))
        {
            const char* Name = reinterpret_cast<const char*>(TypeDescriptor + 16);
            Object.TypeName.assign(Name, strnlen(Name, sizeof TypeDescriptor - 16 - 1));
        }
        return Object;
    }

    bool Decide(const ParentProcessDebug& Settings, const ParentProcessDebug::ExceptionData& Data, const std::vector<std::wstring>& Items)
    {
        if (Settings.ExceptionFilter && !Settings.ExceptionFilter(Data))
            return false;
        if (Settings.OutputWriter)
            Settings.OutputWriter(FormatDebuggerText(L"Exception: %ls", Join(Items).c_str()));
        return true;
    }

    bool ReportThrownObject(const ParentProcessDebug& Settings, HANDLE Process, const EXCEPTION_RECORD& Exception,
                            std::wstring& ExceptionText)
    {
        const ThrownObject Object = ReadThrowInformation(Process, Exception);
        std::vector<std::wstring> Items;
        if (!Object.ModulePath.empty())
            Items.push_back(FormatDebuggerText(L"Module %ls", PathFindFileNameW(Object.ModulePath.c_str())));

        ParentProcessDebug::ExceptionData Data;
        Data.ModulePath = Object.ModulePath;
        Data.TypeName = Object.TypeName;

        std::vector<BYTE> Bytes;
        const ULONG_PTR ObjectAddress = Exception.NumberParameters > 1 ? Exception.ExceptionInformation[1] : 0;
        if (Object.ObjectSize)
        {
            Bytes.resize(std::min(Object.ObjectSize, MaximalObjectRead));
            size_t SizeRead = 0;
            if (Read(Process, ObjectAddress, Bytes.data(), Bytes.size(), &SizeRead))
            {
                Bytes.resize(SizeRead);
                Data.Data = Bytes.data();
                Data.DataSize = Bytes.size();
            }
        }

        if (Data.Data)
        {
            const KnownType* Known = nullptr;
            for (const KnownType& Type : KnownTypes)
                if (Object.TypeName == Type.DecoratedName)
                    Known = &Type;
            if (Known)
            {
                Items.push_back(Known->Item);
                const bool Readable = Known->ExactSize ? Data.DataSize == Known->MinimalSize : Data.DataSize >= Known->MinimalSize;
                if (Readable)
                {
                    Data.Value = Field<uint32_t>(Data.Data, Known->ValueOffset);
                    Items.push_back(FormatDebuggerText(L"0x%08X", Data.Value));
                    ExceptionText = FormatDebuggerText(L"0x%08X", Data.Value);
                    if (Object.TypeName == ComExceptionName)
                    {
                        const uint64_t MessageAddress = Field<uint64_t>(Data.Data, ComExceptionMessageOffset);
                        std::vector<char> Message(MaximalObjectRead, '\0');
                        if (MessageAddress && Read(Process, static_cast<ULONG_PTR>(MessageAddress), Message.data(), Message.size()))
                            Items.push_back(Utf8ToWide(Message.data(), strnlen(Message.data(), Message.size() - 1)));
                    }
                }
                return Decide(Settings, Data, Items);
            }
            std::wstring Dump = FormatDebuggerText(L"%zu bytes: ", Data.DataSize);
            const size_t Shown = std::min<size_t>(Data.DataSize, 20);
            for (size_t Index = 0; Index < Shown; ++Index)
                Dump += FormatDebuggerText(Index + 1 < Shown ? L"%02X " : L"%02X", Data.Data[Index]);
            if (Data.DataSize > 20)
                Dump += L"...";
            Items.push_back(Dump);
        }
        if (!Object.TypeName.empty())
            Items.push_back(FormatDebuggerText(L"Type %hs", Object.TypeName.c_str()));
        return Decide(Settings, Data, Items);
    }
} // namespace

bool ReportException(const ParentProcessDebug& Settings, DWORD ProcessId, HANDLE Process, const EXCEPTION_RECORD& Exception,
                     std::wstring& ExceptionText)
{
    switch (Exception.ExceptionCode)
    {
    case ExceptionCodeErrorOrigination:
        ReportErrorOrigination(Settings, Process, Exception);
        return false;
    case ExceptionCodeThrownObject:
        return ReportThrownObject(Settings, Process, Exception, ExceptionText);
    default:
    {
        ParentProcessDebug::ExceptionData Data;
        Data.Value = Exception.ExceptionCode;
        return Decide(Settings, Data, {});
    }
    }
}
