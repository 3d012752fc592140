// The failure code of the exception being handled, for code that must answer the platform
// with an HRESULT instead of letting the exception go on.
#pragma once

#include <winrt/base.h>
#include <wil/result.h>

#include <new>

// Call inside a catch block. An exception that carries no failure code gives E_FAIL; an
// allocation failure is E_OUTOFMEMORY, as the projection throws it.
inline HRESULT CaughtExceptionResult() noexcept
{
    try
    {
        throw;
    }
    catch (winrt::hresult_error const& Error)
    {
        return Error.code();
    }
    catch (wil::ResultException const& Error)
    {
        return Error.GetErrorCode();
    }
    catch (std::bad_alloc const&)
    {
        return E_OUTOFMEMORY;
    }
    catch (...)
    {
        return E_FAIL;
    }
}

// Whether the exception being handled carries a failure code of its own (one that the
// result-macro kit can log as it is).
inline bool CaughtExceptionCarriesResult() noexcept
{
    try
    {
        throw;
    }
    catch (winrt::hresult_error const&)
    {
        return true;
    }
    catch (wil::ResultException const&)
    {
        return true;
    }
    catch (std::bad_alloc const&)
    {
        return true;
    }
    catch (...)
    {
        return false;
    }
}
