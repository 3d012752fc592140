#include "debug/debuggee/throw_info.h"

#include "debug/debuggee/decorated_name.h"
#include "debug/snapshot/process_maps.h"
#include "kernel/common/immortal.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Standin::Debug
{
    namespace
    {
        constexpr uint64_t RelativeRange = uint64_t(1) << 32;
        constexpr size_t ChunkBytes = 64 * 1024;

        // Memory within 4 GiB above one module base, handed out in small pieces.
        struct Arena
        {
            uint64_t Next = 0;
            uint64_t End = 0;
        };

        struct TypeBlocks
        {
            uint64_t ModuleBase = 0;
            uint64_t ThrowInfo = 0;
            uint64_t OwnCatchableType = 0;
        };

        // A free range of the address space inside [Low, High) for a new chunk.
        uint64_t MapChunk(uint64_t Low, uint64_t High, size_t Bytes)
        {
            const uint64_t PageSize = uint64_t(sysconf(_SC_PAGESIZE));
            uint64_t Candidate = (Low + PageSize - 1) & ~(PageSize - 1);
            const std::vector<Mapping> Mappings = ReadMappings(getpid());
            for (size_t Index = 0; Index <= Mappings.size(); ++Index)
            {
                const uint64_t GapEnd = Index < Mappings.size() ? Mappings[Index].Start : High;
                if (Index < Mappings.size() && Mappings[Index].End <= Candidate)
                    continue;
                if (Candidate + Bytes <= GapEnd && Candidate + Bytes <= High)
                {
                    void* Address = mmap(reinterpret_cast<void*>(Candidate), Bytes, PROT_READ | PROT_WRITE,
                                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
                    if (Address != MAP_FAILED)
                    {
                        if (reinterpret_cast<uint64_t>(Address) == Candidate)
                            return Candidate;
                        munmap(Address, Bytes); // a kernel that took the address as a hint only
                    }
                }
                if (Index < Mappings.size())
                    Candidate = std::max(Candidate, Mappings[Index].End);
                if (Candidate + Bytes > High)
                    break;
            }
            return 0;
        }

        class Builder
        {
        public:
            ThrowInformation Find(const std::type_info& Type, size_t Size)
            {
                std::lock_guard Lock(m_Lock);
                auto Found = m_Types.find(&Type);
                if (Found == m_Types.end())
                {
                    const TypeBlocks Blocks = Build(Type, Size);
                    if (Blocks.ThrowInfo == 0)
                        return {};
                    Found = m_Types.emplace(&Type, Blocks).first;
                }
                // The size of an object of this type may become known only at a later throw.
                uint32_t& Recorded = *reinterpret_cast<uint32_t*>(Found->second.OwnCatchableType + CatchableTypeObjectSize);
                if (Recorded == 0 && Size != 0)
                    Recorded = uint32_t(Size);
                return {Found->second.ThrowInfo, Found->second.ModuleBase};
            }

        private:
            uint64_t Allocate(uint64_t ModuleBase, size_t Bytes)
            {
                Arena& Pool = m_Arenas[ModuleBase];
                Pool.Next = (Pool.Next + 7) & ~uint64_t(7);
                if (Pool.Next == 0 || Pool.Next + Bytes > Pool.End)
                {
                    const size_t ChunkSize = std::max(ChunkBytes, Bytes);
                    const uint64_t Chunk = MapChunk(ModuleBase, ModuleBase + RelativeRange, ChunkSize);
                    if (Chunk == 0)
                        return 0;
                    Pool.Next = Chunk;
                    Pool.End = Chunk + ChunkSize;
                }
                const uint64_t Result = Pool.Next;
                Pool.Next += Bytes;
                return Result;
            }

            static uint32_t Relative(uint64_t Address, uint64_t ModuleBase)
            {
                return uint32_t(Address - ModuleBase);
            }

            static void Put32(uint64_t Address, size_t Offset, uint32_t Value)
            {
                std::memcpy(reinterpret_cast<void*>(Address + Offset), &Value, sizeof(Value));
            }

            // The type and its public non-virtual base classes with their offsets in the
            // object, depth first, each once.
            static void CollectCatchableTypes(const std::type_info& Type, long Offset,
                                              std::vector<std::pair<const std::type_info*, long>>& Types)
            {
                for (const auto& Each : Types)
                    if (*Each.first == Type)
                        return;
                Types.emplace_back(&Type, Offset);
                if (const auto* Single = dynamic_cast<const abi::__si_class_type_info*>(&Type))
                    CollectCatchableTypes(*Single->__base_type, Offset, Types);
                else if (const auto* Multiple = dynamic_cast<const abi::__vmi_class_type_info*>(&Type))
                    for (unsigned Index = 0; Index < Multiple->__base_count; ++Index)
                    {
                        const auto& Base = Multiple->__base_info[Index];
                        if (!Base.__is_public_p() || Base.__is_virtual_p())
                            continue;
                        CollectCatchableTypes(*Base.__base_type, Offset + Base.__offset(), Types);
                    }
            }

            uint64_t TypeDescriptor(const std::type_info& Type, uint64_t ModuleBase)
            {
                const auto Key = std::make_pair(&Type, ModuleBase);
                const auto Found = m_Descriptors.find(Key);
                if (Found != m_Descriptors.end())
                    return Found->second;
                const std::string Name = DecoratedTypeName(Type.name());
                const uint64_t Address = Allocate(ModuleBase, TypeDescriptorName + Name.size() + 1);
                if (Address == 0)
                    return 0;
                const uint64_t TypeInfoAddress = reinterpret_cast<uint64_t>(&Type);
                std::memcpy(reinterpret_cast<void*>(Address), &TypeInfoAddress, sizeof(TypeInfoAddress));
                std::memset(reinterpret_cast<void*>(Address + 8), 0, 8);
                std::memcpy(reinterpret_cast<void*>(Address + TypeDescriptorName), Name.c_str(), Name.size() + 1);
                m_Descriptors.emplace(Key, Address);
                return Address;
            }

            TypeBlocks Build(const std::type_info& Type, size_t Size)
            {
                // The module that holds the type_info; without one, the blocks' own memory
                // serves as the base.
                uint64_t ModuleBase = 0;
                Dl_info Information = {};
                if (dladdr(&Type, &Information) != 0 && Information.dli_fbase)
                    ModuleBase = reinterpret_cast<uint64_t>(Information.dli_fbase);
                else
                    ModuleBase = MapChunk(0x10000, ~uint64_t(0) >> 17, ChunkBytes);
                if (ModuleBase == 0)
                    return {};

                std::vector<std::pair<const std::type_info*, long>> Types;
                CollectCatchableTypes(Type, 0, Types);
                const bool IsClass = dynamic_cast<const abi::__class_type_info*>(&Type) != nullptr;

                std::vector<uint64_t> CatchableTypes;
                for (const auto& [Each, Offset] : Types)
                {
                    const uint64_t Descriptor = TypeDescriptor(*Each, ModuleBase);
                    const uint64_t Catchable = Allocate(ModuleBase, CatchableTypeSize);
                    if (Descriptor == 0 || Catchable == 0)
                        return {};
                    std::memset(reinterpret_cast<void*>(Catchable), 0, CatchableTypeSize);
                    Put32(Catchable, 0, IsClass ? 0 : CatchableTypeIsSimpleType);
                    Put32(Catchable, CatchableTypeTypeDescriptor, Relative(Descriptor, ModuleBase));
                    Put32(Catchable, CatchableTypeDisplacement, uint32_t(Offset));
                    Put32(Catchable, CatchableTypeDisplacement + 4, uint32_t(-1)); // no virtual base
                    Put32(Catchable, CatchableTypeObjectSize, CatchableTypes.empty() ? uint32_t(Size) : 0);
                    CatchableTypes.push_back(Catchable);
                }

                const uint64_t Array = Allocate(ModuleBase, 4 + 4 * CatchableTypes.size());
                const uint64_t ThrowInfo = Allocate(ModuleBase, ThrowInfoSize);
                if (Array == 0 || ThrowInfo == 0)
                    return {};
                Put32(Array, 0, uint32_t(CatchableTypes.size()));
                for (size_t Index = 0; Index < CatchableTypes.size(); ++Index)
                    Put32(Array, 4 + 4 * Index, Relative(CatchableTypes[Index], ModuleBase));
                std::memset(reinterpret_cast<void*>(ThrowInfo), 0, ThrowInfoSize);
                Put32(ThrowInfo, ThrowInfoCatchableTypeArray, Relative(Array, ModuleBase));
                return {ModuleBase, ThrowInfo, CatchableTypes.front()};
            }

            std::mutex m_Lock;
            std::map<uint64_t, Arena> m_Arenas;
            std::unordered_map<const std::type_info*, TypeBlocks> m_Types;
            // A type's descriptor in the arena of each module base that refers to it.
            std::map<std::pair<const std::type_info*, uint64_t>, uint64_t> m_Descriptors;
        };

        Builder& TheBuilder()
        {
            // Never destroyed: a throw during static destruction still finds its blocks.
            static Immortal<Builder> Instance;
            return Instance.Value;
        }
    } // namespace

    ThrowInformation ThrowInformationOf(const std::type_info& Type, size_t Size) noexcept
    {
        try
        {
            return TheBuilder().Find(Type, Size);
        }
        catch (...)
        {
            return {};
        }
    }
} // namespace Standin::Debug
