/*
 * Builds the adapter list by reading the DRM class directory in sysfs. EnumerateAdapters collects
 * the cardN entries, sorts them by number, turns each into an AdapterInfo with ReadCard and
 * appends the software adapter. Every call reads the directory afresh; what persists between calls
 * is the table that ties a device's key to its LUID, and that is how two lists made at different
 * times can be compared. Testing can point the scan at another directory.
 */
#include "adapter_list.h"

#include <standin/testing/graphics.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>

namespace Standin::Dxgi
{
    namespace
    {
        namespace fs = std::filesystem;

        // The software rasterizer's identity as Windows reports its Basic Render Driver.
        constexpr wchar_t kSoftwareDescription[] = L"Microsoft Basic Render Driver";
        constexpr UINT kSoftwareVendorId = 0x1414;
        constexpr UINT kSoftwareDeviceId = 0x8C;
        // First LUID handed out; later adapters count up from it.
        constexpr DWORD kFirstLuidLowPart = 0x0000A000;

        // Guards the three variables below. DrmRoot and LuidFor each take it for themselves and it
        // is not recursive, so neither may be called with it held.
        std::mutex g_Lock;
        std::optional<std::string> g_DrmRootOverride;
        // Entries are not removed, so a device that disappears and comes back under the same key
        // has its old LUID again.
        std::map<std::string, LUID> g_Luids;
        DWORD g_NextLuid = kFirstLuidLowPart;

        // The test override wins over the environment variable, which wins over the kernel's usual
        // place. A variable set to nothing counts as unset. The result is a copy, so it stays
        // valid if the override changes after the lock is released.
        std::string DrmRoot()
        {
            std::lock_guard Guard(g_Lock);
            if (g_DrmRootOverride)
                return *g_DrmRootOverride;
            if (const char* Root = std::getenv("CORVISTO_DRM_ROOT"); Root && *Root)
                return Root;
            return "/sys/class/drm";
        }

        // The same key always gets the same LUID; a new key gets the next one.
        LUID LuidFor(const std::string& Key)
        {
            std::lock_guard Guard(g_Lock);
            auto [Entry, Inserted] = g_Luids.try_emplace(Key);
            // The first key seen gets low part 0xA000, the second 0xA001, and so on; the high part
            // stays 0.
            if (Inserted)
                Entry->second = LUID{g_NextLuid++, 0};
            return Entry->second;
        }

        // Reads the first word of a sysfs attribute as hexadecimal. strtoul in base 16 accepts a
        // 0x prefix, so both "0x8086" and "8086" give 0x8086. A file that is missing or empty, or
        // whose word does not begin with a number, gives nothing, which callers can tell from a
        // real 0.
        std::optional<UINT> ReadHex(const fs::path& File)
        {
            std::ifstream Stream(File);
            std::string Text;
            if (!(Stream >> Text))
                return std::nullopt;
            char* End = nullptr;
            unsigned long Value = std::strtoul(Text.c_str(), &End, 16);
            if (End == Text.c_str())
                return std::nullopt;
            return static_cast<UINT>(Value);
        }

        // Null for a vendor not listed; ReadCard then puts the numeric ids in the description.
        const char* VendorName(UINT VendorId)
        {
            switch (VendorId)
            {
            case 0x1002: return "AMD";
            case 0x10DE: return "NVIDIA";
            case 0x8086: return "Intel";
            case 0x1AF4: return "Virtio";
            case 0x1B36: return "Red Hat";
            case 0x1234: return "QEMU";
            case 0x15AD: return "VMware";
            case 0x80EE: return "VirtualBox";
            case 0x1414: return "Microsoft";
            case 0x1A03: return "ASPEED";
            case 0x102B: return "Matrox";
            case 0x5143: return "Qualcomm";
            case 0x13B5: return "ARM";
            default: return nullptr;
            }
        }

        std::wstring Widen(const std::string& Text)
        {
            // Sysfs names are ASCII.
            return std::wstring(Text.begin(), Text.end());
        }

        // Tells the cards from the other entries of the directory: "card0" gives 0 and "card12"
        // gives 12, while "renderD128" and connectors such as "card0-HDMI-A-1" give nothing. The
        // length test also turns away a bare "card", so stoul has at least one digit to read.
        std::optional<unsigned> CardNumber(const std::string& Name)
        {
            if (Name.size() <= 4 || Name.compare(0, 4, "card") != 0)
                return std::nullopt;
            if (!std::all_of(Name.begin() + 4, Name.end(), [](char C) { return C >= '0' && C <= '9'; }))
                return std::nullopt;
            return static_cast<unsigned>(std::stoul(Name.substr(4)));
        }

        SIZE_T SharedSystemMemory()
        {
            // Windows offers half of the system memory to every adapter.
            long Pages = sysconf(_SC_PHYS_PAGES);
            long PageSize = sysconf(_SC_PAGESIZE);
            // sysconf reports failure as -1, which would become a huge size in the casts below.
            if (Pages <= 0 || PageSize <= 0)
                return 0;
            // Widened before multiplying: 4194304 pages of 4096 bytes are 16 GiB, of which 8 GiB
            // are reported.
            return static_cast<SIZE_T>(Pages) * static_cast<SIZE_T>(PageSize) / 2;
        }

        // A card without a device directory is left out. One that merely lacks some attribute
        // files is still listed, with 0 for the ids that could not be read.
        std::optional<AdapterInfo> ReadCard(const fs::path& Card)
        {
            std::error_code Error;
            fs::path Device = Card / "device";
            if (!fs::is_directory(Device, Error))
                return std::nullopt;

            AdapterInfo Info;
            Info.VendorId = ReadHex(Device / "vendor").value_or(0);
            Info.DeviceId = ReadHex(Device / "device").value_or(0);
            UINT SubsystemVendor = ReadHex(Device / "subsystem_vendor").value_or(0);
            UINT SubsystemDevice = ReadHex(Device / "subsystem_device").value_or(0);
            // Device in the high half, vendor in the low: device 0x2345 with vendor 0x1043 gives
            // 0x23451043. The mask keeps the vendor out of the device's half.
            Info.SubSysId = (SubsystemDevice << 16) | (SubsystemVendor & 0xFFFF);
            Info.Revision = ReadHex(Device / "revision").value_or(0);
            if (auto Vram = ReadHex(Device / "mem_info_vram_total"))
                Info.DedicatedVideoMemory = *Vram;
            Info.SharedSystemMemory = SharedSystemMemory();

            std::string Driver;
            // The link's last component is the driver's name. Without a readable link the
            // description simply has no driver in brackets.
            fs::path DriverLink = fs::read_symlink(Device / "driver", Error);
            if (!Error)
                Driver = DriverLink.filename().string();

            std::string Description;
            if (const char* Vendor = VendorName(Info.VendorId))
                Description = std::string(Vendor) + " graphics adapter";
            else if (Info.VendorId != 0)
            {
                char Ids[32];
                // Padded to four digits, so vendor 0x1F with device 0xABCD reads "001F:ABCD". Even
                // two full 32-bit values need only 18 characters with the terminator.
                std::snprintf(Ids, sizeof Ids, "%04X:%04X", Info.VendorId, Info.DeviceId);
                Description = std::string("Graphics adapter ") + Ids;
            }
            else
                Description = "Graphics adapter";
            if (!Driver.empty())
                Description += " (" + Driver + ")";
            Info.Description = Widen(Description);

            // With its links resolved, the path names the device rather than the card entry, so
            // the LUID holds even if the card number changes. If resolving fails, the unresolved
            // path is the key. The "drm:" prefix keeps these keys apart from the software
            // adapter's.
            fs::path Identity = fs::canonical(Device, Error);
            Info.Luid = LuidFor("drm:" + (Error ? Device.string() : Identity.string()));
            return Info;
        }

        AdapterInfo SoftwareAdapter()
        {
            AdapterInfo Info;
            Info.Description = kSoftwareDescription;
            Info.VendorId = kSoftwareVendorId;
            Info.DeviceId = kSoftwareDeviceId;
            Info.SharedSystemMemory = SharedSystemMemory();
            Info.Luid = LuidFor("software");
            Info.Software = true;
            return Info;
        }
    } // namespace

    std::vector<AdapterInfo> EnumerateAdapters()
    {
        std::vector<std::pair<unsigned, fs::path>> Cards;
        std::error_code Error;
        // The error_code forms do not throw for file system errors: a directory that is missing or
        // unreadable leaves no cards, and the list is then just the software adapter.
        for (fs::directory_iterator Entry(DrmRoot(), Error), End; !Error && Entry != End; Entry.increment(Error))
        {
            if (auto Number = CardNumber(Entry->path().filename().string()))
                Cards.emplace_back(*Number, Entry->path());
        }
        // Directory order is unspecified. The pairs sort by number first, so card2 comes before
        // card10, which sorting by name would reverse.
        std::sort(Cards.begin(), Cards.end());

        std::vector<AdapterInfo> Adapters;
        // Cards that ReadCard rejects leave no gap, so a position in the list is not a card
        // number: if card0 is rejected, card1 takes index 0.
        for (const auto& [Number, Card] : Cards)
        {
            if (auto Info = ReadCard(Card))
                Adapters.push_back(std::move(*Info));
        }
        Adapters.push_back(SoftwareAdapter());
        return Adapters;
    }

    bool SameLuid(const LUID& A, const LUID& B)
    {
        return A.LowPart == B.LowPart && A.HighPart == B.HighPart;
    }
} // namespace Standin::Dxgi

namespace Standin::Testing
{
    // Takes effect from the next enumeration; null returns to the environment variable or the
    // default. LUIDs already handed out stay. A factory made earlier keeps its list, but its
    // IsCurrent then compares that list with the new directory.
    void SetDrmRoot(const char* Path)
    {
        std::lock_guard Guard(Dxgi::g_Lock);
        if (Path)
            Dxgi::g_DrmRootOverride = Path;
        else
            Dxgi::g_DrmRootOverride.reset();
    }
} // namespace Standin::Testing
