// An owned PROPVARIANT for the stand-in's internals: copies are deep, destruction clears.
#pragma once

#include <propidl.h>

#include <utility>

namespace Standin::Media
{
    class PropVariant
    {
    public:
        PropVariant() { PropVariantInit(&m_Value); }
        PropVariant(const PropVariant& Other) { PropVariantCopy(&m_Value, &Other.m_Value); }
        PropVariant(PropVariant&& Other) noexcept : m_Value(Other.m_Value) { PropVariantInit(&Other.m_Value); }
        ~PropVariant() { PropVariantClear(&m_Value); }

        PropVariant& operator=(PropVariant Other) noexcept
        {
            std::swap(m_Value, Other.m_Value);
            return *this;
        }

        // Deep copy of a value; VT_EMPTY and the failure when it cannot be copied.
        HRESULT CopyFrom(const PROPVARIANT& Value)
        {
            PropVariantClear(&m_Value);
            return PropVariantCopy(&m_Value, &Value);
        }

        const PROPVARIANT& get() const { return m_Value; }
        PROPVARIANT* put()
        {
            PropVariantClear(&m_Value);
            return &m_Value;
        }
        const PROPVARIANT* operator->() const { return &m_Value; }

    private:
        PROPVARIANT m_Value;
    };
} // namespace Standin::Media
