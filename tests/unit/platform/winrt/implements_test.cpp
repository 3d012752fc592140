// winrt::implements, make and make_self: COM identity, QueryInterface over the listed
// interfaces and the bases among them, and the reference count.
#include <winrt/base.h>

#include <mfidl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{
    // A source-like object: IMFMediaSource is listed beside IMFMediaSourceEx, which derives
    // from it, and IMFMediaEventGenerator below both.
    class SourceLike : public winrt::implements<SourceLike, IMFMediaSourceEx, IMFMediaSource, IMFMediaEventGenerator, IMFClockStateSink>
    {
    public:
        explicit SourceLike(bool* Destroyed = nullptr) : m_Destroyed(Destroyed)
        {
        }
        ~SourceLike() override
        {
            if (m_Destroyed)
                *m_Destroyed = true;
        }

        HRESULT STDMETHODCALLTYPE GetEvent(DWORD, IMFMediaEvent**) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback*, IUnknown*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult*, IMFMediaEvent**) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType, REFGUID, HRESULT, const PROPVARIANT*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE GetCharacteristics(DWORD* Characteristics) override
        {
            *Characteristics = 0x81;
            return S_OK;
        }
        HRESULT STDMETHODCALLTYPE CreatePresentationDescriptor(IMFPresentationDescriptor**) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE Start(IMFPresentationDescriptor*, const GUID*, const PROPVARIANT*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE Stop() override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE Pause() override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE Shutdown() override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE GetSourceAttributes(IMFAttributes**) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE GetStreamAttributes(DWORD, IMFAttributes**) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE SetD3DManager(IUnknown*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE OnClockStart(MFTIME, LONGLONG) override { return S_OK; }
        HRESULT STDMETHODCALLTYPE OnClockStop(MFTIME) override { return S_OK; }
        HRESULT STDMETHODCALLTYPE OnClockPause(MFTIME) override { return S_OK; }
        HRESULT STDMETHODCALLTYPE OnClockRestart(MFTIME) override { return S_OK; }
        HRESULT STDMETHODCALLTYPE OnClockSetRate(MFTIME, float) override { return S_OK; }

        uint32_t Count() const
        {
            return reference_count();
        }

    private:
        bool* m_Destroyed;
    };

    template <typename I>
    winrt::com_ptr<I> Query(IUnknown* Object)
    {
        winrt::com_ptr<I> Result;
        EXPECT_EQ(Object->QueryInterface(__uuidof(I), Result.put_void()), S_OK) << "QueryInterface for a listed interface";
        return Result;
    }
} // namespace

TEST(ImplementsTest, AnswersEveryListedInterfaceAndTheBasesAmongThem)
{
    winrt::com_ptr<SourceLike> Object = winrt::make_self<SourceLike>();
    IUnknown* Identity = Object->get_unknown();
    EXPECT_EQ(Query<IMFMediaSourceEx>(Identity).get(), static_cast<IMFMediaSourceEx*>(Object.get()));
    EXPECT_EQ(Query<IMFMediaSource>(Identity).get(), static_cast<IMFMediaSource*>(Object.get()));
    EXPECT_EQ(Query<IMFMediaEventGenerator>(Identity).get(), static_cast<IMFMediaEventGenerator*>(Object.get()));
    EXPECT_EQ(Query<IMFClockStateSink>(Identity).get(), static_cast<IMFClockStateSink*>(Object.get()));
    DWORD Characteristics = 0;
    EXPECT_EQ(Query<IMFMediaSource>(Identity)->GetCharacteristics(&Characteristics), S_OK) << "the pointer calls into the object";
    EXPECT_EQ(Characteristics, 0x81u);
}

TEST(ImplementsTest, IdentityIsTheSameIUnknownFromEveryInterface)
{
    winrt::com_ptr<SourceLike> Object = winrt::make_self<SourceLike>();
    winrt::com_ptr<IMFClockStateSink> Sink = Query<IMFClockStateSink>(Object->get_unknown());
    winrt::com_ptr<IMFMediaSource> Source = Query<IMFMediaSource>(Object->get_unknown());
    EXPECT_EQ(Query<IUnknown>(Sink.get()).get(), Query<IUnknown>(Source.get()).get());
    EXPECT_EQ(Query<IUnknown>(Sink.get()).get(), Object->get_unknown());
    EXPECT_EQ(Query<IAgileObject>(Sink.get()).get(), reinterpret_cast<IAgileObject*>(Object->get_unknown())) << "free-threaded";
}

TEST(ImplementsTest, UnlistedInterfaceIsNoInterfaceAndNullPointerIsEPointer)
{
    winrt::com_ptr<SourceLike> Object = winrt::make_self<SourceLike>();
    void* Result = reinterpret_cast<void*>(1);
    EXPECT_EQ(Object->get_unknown()->QueryInterface(__uuidof(IMFClockConsumer), &Result), E_NOINTERFACE);
    EXPECT_EQ(Result, nullptr);
    EXPECT_EQ(Object->get_unknown()->QueryInterface(__uuidof(IMFMediaSource), nullptr), E_POINTER);
    EXPECT_EQ(Object->Count(), 1u) << "failed queries add no reference";
}

TEST(ImplementsTest, ReferencesCountFromOneAndTheLastReleaseDestroys)
{
    bool Destroyed = false;
    winrt::com_ptr<IMFMediaSourceEx> Made = winrt::make<SourceLike>(&Destroyed);
    IMFMediaSourceEx* Raw = Made.detach();
    EXPECT_EQ(Raw->AddRef(), 2u);
    {
        winrt::com_ptr<IMFClockStateSink> Sink = Query<IMFClockStateSink>(Raw);
        EXPECT_EQ(Raw->Release(), 2u);
    }
    EXPECT_FALSE(Destroyed);
    EXPECT_EQ(Raw->Release(), 0u);
    EXPECT_TRUE(Destroyed);
}

TEST(ImplementsTest, CountIsAtomicAcrossThreads)
{
    bool Destroyed = false;
    winrt::com_ptr<SourceLike> Object = winrt::make_self<SourceLike>(&Destroyed);
    std::vector<std::thread> Threads;
    for (int Thread = 0; Thread < 4; ++Thread)
        Threads.emplace_back([&] {
            for (int Round = 0; Round < 20000; ++Round)
            {
                winrt::com_ptr<SourceLike> Copy = Object;
                winrt::com_ptr<IMFMediaSource> Source = Query<IMFMediaSource>(Copy->get_unknown());
            }
        });
    for (std::thread& Thread : Threads)
        Thread.join();
    EXPECT_EQ(Object->Count(), 1u);
    Object = nullptr;
    EXPECT_TRUE(Destroyed);
}

TEST(ImplementsTest, GetStrongAddsAReference)
{
    winrt::com_ptr<SourceLike> Object = winrt::make_self<SourceLike>();
    winrt::com_ptr<SourceLike> Strong = Object->get_strong();
    EXPECT_EQ(Strong.get(), Object.get());
    EXPECT_EQ(Object->Count(), 2u);
}
