#include "desktop/x11/stacking_order.h"

#include <algorithm>
#include <numeric>
#include <unordered_map>

namespace Standin::Desktop::X11
{
    std::vector<WindowId> OrderFromTop(const std::vector<WindowId>& Clients, const std::vector<WindowId>& TopLevelOfClient,
                                       const std::vector<WindowId>& BottomUpTopLevels)
    {
        std::unordered_map<WindowId, size_t> DepthFromTop;
        for (size_t Index = 0; Index < BottomUpTopLevels.size(); ++Index)
        {
            DepthFromTop[BottomUpTopLevels[Index]] = BottomUpTopLevels.size() - 1 - Index;
        }
        auto DepthOf = [&](size_t Client) {
            auto Found = Client < TopLevelOfClient.size() ? DepthFromTop.find(TopLevelOfClient[Client]) : DepthFromTop.end();
            return Found == DepthFromTop.end() ? BottomUpTopLevels.size() : Found->second;
        };
        std::vector<size_t> Order(Clients.size());
        std::iota(Order.begin(), Order.end(), 0);
        std::stable_sort(Order.begin(), Order.end(), [&](size_t Left, size_t Right) { return DepthOf(Left) < DepthOf(Right); });
        std::vector<WindowId> Sorted;
        Sorted.reserve(Clients.size());
        for (const size_t Index : Order)
        {
            Sorted.push_back(Clients[Index]);
        }
        return Sorted;
    }
} // namespace Standin::Desktop::X11
