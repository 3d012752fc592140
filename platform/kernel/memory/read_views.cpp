#include "kernel/memory/read_views.h"

#include "kernel/common/immortal.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace Standin::Memory
{
    namespace
    {
        struct ReadView
        {
            uint64_t Id;
            const unsigned char* Data;
            size_t Size;
            std::shared_ptr<const PageBlock> Block;
        };

        // Few views are open at a time: one for each texture mapped for reading.
        struct ViewTable
        {
            std::mutex Lock;
            std::vector<ReadView> Views;
            uint64_t NextId = 1;
        };

        ViewTable& Table()
        {
            static Immortal<ViewTable> Instance;
            return Instance.Value;
        }
    } // namespace

    uint64_t PublishReadView(const unsigned char* Data, size_t Size, std::shared_ptr<const PageBlock> Block)
    {
        ViewTable& Views = Table();
        std::lock_guard Guard(Views.Lock);
        const uint64_t Id = Views.NextId++;
        Views.Views.push_back({Id, Data, Size, std::move(Block)});
        return Id;
    }

    void WithdrawReadView(uint64_t View)
    {
        std::shared_ptr<const PageBlock> Released; // let go of outside the lock
        ViewTable& Views = Table();
        std::lock_guard Guard(Views.Lock);
        const auto Found = std::find_if(Views.Views.begin(), Views.Views.end(), [View](const ReadView& Each) { return Each.Id == View; });
        if (Found == Views.Views.end())
            return;
        Released = std::move(Found->Block);
        Views.Views.erase(Found);
    }

    std::shared_ptr<const PageBlock> FindReadView(const unsigned char* Data, size_t Size)
    {
        ViewTable& Views = Table();
        std::lock_guard Guard(Views.Lock);
        const uintptr_t Start = reinterpret_cast<uintptr_t>(Data);
        for (const ReadView& View : Views.Views)
        {
            const uintptr_t ViewStart = reinterpret_cast<uintptr_t>(View.Data);
            if (Start >= ViewStart && Size <= View.Size && Start - ViewStart <= View.Size - Size)
                return View.Block;
        }
        return nullptr;
    }
} // namespace Standin::Memory
