// A process-lifetime singleton that is never destroyed: worker and dispatcher threads may
// still use it while static destructors run at exit.
#pragma once

#include <utility>

namespace Standin
{
    template <typename T>
    union Immortal
    {
        T Value;

        template <typename... Args>
        explicit Immortal(Args&&... Arguments) : Value(std::forward<Args>(Arguments)...)
        {
        }
        ~Immortal() {}
    };
} // namespace Standin
