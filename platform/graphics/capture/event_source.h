// The handlers of one event of a runtime object: added and removed by token, and raised on
// the raising thread from a copy of the list, so a handler may add or remove handlers
// (or close the object) while it runs.
#pragma once

#include <eventtoken.h>
#include <windows.h>

#include <com/com_ref.h>

#include <mutex>
#include <utility>
#include <vector>

namespace Standin::Capture
{
    template <typename Delegate>
    class EventSource
    {
    public:
        HRESULT Add(Delegate* Handler, EventRegistrationToken* Token)
        {
            if (Handler == nullptr || Token == nullptr)
            {
                return E_INVALIDARG;
            }
            std::lock_guard Lock(m_Lock);
            Token->value = ++m_LastToken;
            m_Handlers.emplace_back(Token->value, ComRef<Delegate>(Handler));
            return S_OK;
        }

        // An unknown token is no error, as Windows' event sources have it.
        HRESULT Remove(EventRegistrationToken Token)
        {
            ComRef<Delegate> Removed;
            std::lock_guard Lock(m_Lock);
            for (auto Entry = m_Handlers.begin(); Entry != m_Handlers.end(); ++Entry)
            {
                if (Entry->first == Token.value)
                {
                    Removed = std::move(Entry->second);
                    m_Handlers.erase(Entry);
                    break;
                }
            }
            return S_OK;
        }

        void Clear()
        {
            std::vector<std::pair<INT64, ComRef<Delegate>>> Removed;
            std::lock_guard Lock(m_Lock);
            Removed.swap(m_Handlers);
        }

        // Calls every handler registered now; returns the first failure a handler gave.
        template <typename Sender, typename Arguments>
        HRESULT Raise(Sender* From, Arguments* With)
        {
            std::vector<ComRef<Delegate>> Handlers;
            {
                std::lock_guard Lock(m_Lock);
                for (const auto& Entry : m_Handlers)
                {
                    Handlers.push_back(Entry.second);
                }
            }
            HRESULT First = S_OK;
            for (const ComRef<Delegate>& Handler : Handlers)
            {
                const HRESULT Result = Handler->Invoke(From, With);
                if (FAILED(Result) && SUCCEEDED(First))
                {
                    First = Result;
                }
            }
            return First;
        }

    private:
        std::mutex m_Lock;
        INT64 m_LastToken = 0;
        std::vector<std::pair<INT64, ComRef<Delegate>>> m_Handlers;
    };
} // namespace Standin::Capture
