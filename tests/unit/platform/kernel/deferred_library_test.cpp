// Libraries loaded on the first call of one of their functions.
#include "kernel/modules/deferred_library.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <zlib.h>

// Loads real and absent libraries by name and checks where the functions found in them come from.
// A present library must yield its own function, even when the program defines the same name. An
// absent library makes Load return false with a reason, while Function, which has no way to report
// failure, ends the process with the loader's status and message.
extern "C"
{
#include <libavutil/mem.h>
#include <libavutil/version.h>
}

#include <cstring>

namespace
{
    constexpr const char* Absent = "libstandin-absent-for-tests.so.0";
    // The loader's status and message for a program whose library cannot be loaded.
    constexpr int LoaderStatus = 127;
} // namespace

TEST(DeferredLibrary, AFunctionIsTheLibrarysOwnEvenWhereTheProgramDefinesTheName)
{
    Standin::DeferredLibrary Zlib("libz.so.1");
    std::string Why;
    ASSERT_TRUE(Zlib.Load(Why)) << Why;
    // RTLD_NOLOAD returns the copy already in the process and loads nothing, so dlsym looks in the
    // same library. The handle still counts as a reference, which dlclose gives back.
    void* const Loaded = dlopen("libz.so.1", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(Loaded, nullptr);
    EXPECT_EQ(Zlib.Function("zlibVersion"), dlsym(Loaded, "zlibVersion"));
    const auto Version = reinterpret_cast<const char* (*)()>(Zlib.Function("zlibVersion"));
    EXPECT_STREQ(Version(), zlibVersion());
    dlclose(Loaded);

    // The stand-in defines av_malloc itself, as a forwarder to the library's.
    Standin::DeferredLibrary Avutil("libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR));
    // No Load comes before this call: Function loads the library itself when needed.
    void* const Own = Avutil.Function("av_malloc");
    ASSERT_NE(Own, nullptr);
    EXPECT_NE(Own, reinterpret_cast<void*>(&av_malloc)) << "a forwarder that found itself would call itself for ever";
    void* const Block = av_malloc(64);
    EXPECT_NE(Block, nullptr);
    av_free(Block);
}

TEST(DeferredLibrary, ALibraryThatIsNotThereIsRefusedWithTheLoadersReason)
{
    Standin::DeferredLibrary Missing(Absent);
    // The second attempt shows that a failure is not remembered as a success and that the reason
    // is given again, into a fresh string.
    for (int Attempt = 0; Attempt < 2; ++Attempt)
    {
        std::string Why;
        EXPECT_FALSE(Missing.Load(Why));
        EXPECT_NE(Why.find(Absent), std::string::npos) << Why;
    }
}

TEST(DeferredLibraryDeathTest, ACallThatCannotBeMadeEndsTheProcessAsAMissingLibraryWould)
{
    Standin::DeferredLibrary Missing(Absent);
    // EXPECT_EXIT runs the call in a child process and matches the pattern against its error
    // output, so the exit does not end the test run.
    EXPECT_EXIT(Missing.Function("anything"), testing::ExitedWithCode(LoaderStatus),
                "error while loading shared libraries: .*libstandin-absent-for-tests");
    Standin::DeferredLibrary Zlib("libz.so.1");
    // Here the library loads and only the symbol is absent, so the message has to name both.
    EXPECT_EXIT(Zlib.Function("standin_no_such_function"), testing::ExitedWithCode(LoaderStatus),
                "error while loading shared libraries: libz.so.1: undefined symbol: standin_no_such_function");
}
