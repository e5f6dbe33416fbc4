// Libraries opened on first use: the failures a user meets when a codec
// library is missing, and the first call racing from several threads.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "image/qxexception.h"
#include "image/qxsharedlibrary.h"

namespace {

// Calls qxSymbol on a name and expects a QxException with code 2, returning its message; when
// nothing is thrown the test is marked failed and the empty string comes back, so the callers'
// find checks fail as well.
std::string failureOf(QxSharedLibrary& library, const char* symbol) {
    try {
        library.qxSymbol(symbol);
    } catch (const QxException& e) {
        EXPECT_EQ(e.qxGetCode(), 2);
        return e.what();
    }
    ADD_FAILURE() << "no exception for " << symbol;
    return "";
}

TEST(SharedLibrary, MissingLibraryNamesItAndWhatNeedsItEveryTime) {
    QxSharedLibrary absent("libqx-absent.so.0", "test images");
    // Two attempts on the same object show that the second call fails with the same library name
    // and purpose in the message, not only the first one.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::string message = failureOf(absent, "anything");
        EXPECT_NE(message.find("libqx-absent.so.0"), std::string::npos) << message;
        EXPECT_NE(message.find("test images"), std::string::npos) << message;
    }
}

TEST(SharedLibrary, MissingSymbolIsNamedAndPresentOnesResolve) {
    QxSharedLibrary libc("libc.so.6", "tests");
    const std::string message = failureOf(libc, "qx_no_such_function");
    EXPECT_NE(message.find("qx_no_such_function"), std::string::npos) << message;
    // The resolved address is cast to the type of strlen and called, so the test checks that the
    // symbol is usable and not just non-null.
    const auto length = reinterpret_cast<decltype(&std::strlen)>(libc.qxSymbol("strlen"));
    EXPECT_EQ(length("four"), 4u);
}

TEST(SharedLibrary, FirstUseFromManyThreadsGivesOneAnswer) {
    QxSharedLibrary libm("libm.so.6", "tests");
    std::vector<void*> found(8, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < found.size(); ++i) {
        // Each thread writes only its own slot and captures its index by value, so the threads
        // never write to the same element.
        threads.emplace_back([&, i] { found[i] = libm.qxSymbol("cos"); });
    }
    for (std::thread& t : threads) t.join();
    // Every thread must get the address the first one got, whichever thread won the first use.
    for (void* address : found) EXPECT_EQ(address, found[0]);
    EXPECT_NE(found[0], nullptr);
}

}  // namespace
