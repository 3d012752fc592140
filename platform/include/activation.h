// IActivationFactory: the default factory interface of an activatable runtime class.
#pragma once

#include <inspectable.h>

// Its interface identifier is not among this platform's values, so it is bound to no
// IID here: the stand-in's activation path (RoGetActivationFactory) hands a factory out
// by the interface the caller names, and nothing in it queries for IActivationFactory.
struct IActivationFactory : public IInspectable
{
    virtual HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable** instance) = 0;
};
