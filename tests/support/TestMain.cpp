// Entry point of every test program.
#include <gtest/gtest.h>

#include <openssl/ssl.h>

namespace {
// The status ctest reads as a skipped test (SKIP_RETURN_CODE in CMakeLists.txt).
constexpr int kAllSkipped = 77;
} // namespace

int main(int argc, char** argv)
{
    // OpenSSL frees the state of a thread that used it when the thread ends, but only until its
    // own exit handler has run. Set up first, that handler runs last at exit: after the
    // process-wide I/O worker, which a test may have made before any TLS and which did TLS for
    // later tests, has been joined.
    OPENSSL_init_ssl(0, nullptr);
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // A run whose every test skipped itself says so by its status (ctest's skip code); a failure,
    // a crash or a leak found at exit still ends it with its own.
    const testing::UnitTest& run = *testing::UnitTest::GetInstance();
    if (result == 0 && run.skipped_test_count() > 0 && run.successful_test_count() == 0)
        return kAllSkipped;
    return result;
}
