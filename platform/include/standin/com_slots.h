// Interface slots the stand-in does not implement. Each keeps its method's place in the
// interface's virtual table, so every later method sits in the slot Windows gives it; a
// call answers E_NOTIMPL. The method takes no arguments here: the slot position is what
// matters to a caller built against the real definition.
#pragma once

#include <winerror.h>

#define STANDIN_UNUSED_SLOT(Method)                  \
    virtual HRESULT STDMETHODCALLTYPE Method()       \
    {                                                \
        return E_NOTIMPL;                            \
    }
